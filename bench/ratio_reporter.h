// A console reporter that ends with each benchmark's median against its
// twin's: "loader/..." against "bare/...", "stub/..." against "plt/...".
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vt_bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
  RatioReporter(std::string subject, std::string twin, std::string heading)
      : subject(std::move(subject)), twin(std::move(twin)), heading(std::move(heading)) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-44s %12s %12s %8s\n", heading.c_str(), (subject + " ns").c_str(),
                (twin + " ns").c_str(), "ratio");
    for (const auto &[name, figure] : medians) {
      if (name.rfind(subject + "/", 0) != 0) {
        continue;
      }
      const auto other = medians.find(twin + "/" + name.substr(subject.size() + 1));
      if (other != medians.end()) {
        // With real time per iteration over all threads, a lower figure is
        // a higher throughput; the ratio reads the same either way.
        std::printf("%-44s %12.2f %12.2f %8.3f\n", name.c_str(), figure, other->second,
                    figure / other->second);
      }
    }
  }

private:
  std::string subject;
  std::string twin;
  std::string heading;
  std::map<std::string, double> medians;
};

} // namespace vt_bench
