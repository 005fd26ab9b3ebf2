/*
 * Picks a library's functions as a shim would, then has the data reader sort its objects against
 * those stubs, and words the unserved ones as a warning. Either read failing yields nothing, with
 * the reason in `why`.
 */
#include "plan/objects_left_out.h"

#include "plan/output_names.h"
#include "plan/stub_selection.h"
#include "read/elf_exports.h"

#include <set>

namespace vek_talvo {

std::optional<std::vector<LeftOutObject>> objectsLeftOut(const std::string &library, std::string &why) {
  const std::optional<LibraryExports> exports = readExports(library, why);
  if (!exports) {
    return std::nullopt;
  }
  // The shim serves every function, so a pointer to any of them is served.
  const Selection selection = selectAll(*exports, true);
  std::optional<LibraryData> data = readDataObjects(library, selection.stubs, why);
  if (!data) {
    return std::nullopt;
  }
  return std::move(data->leftOut);
}

std::string wontStartLine(const std::vector<LeftOutObject> &leftOut) {
  std::set<std::string> seen;
  std::string names;
  for (const LeftOutObject &object : leftOut) {
    // A symbol left out at two versions is listed once, at its first place in the order.
    if (seen.insert(object.symbol).second) {
      names += (names.empty() ? "" : ", ") + noted(object.symbol);
    }
  }
  return names.empty() ? names : "a program that uses " + names + " will not start with this shim";
}

} // namespace vek_talvo
