#include "plan/program_selection.h"

#include "plan/output_names.h"
#include "seed_forwards.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

namespace vek_talvo {
namespace {

std::string baseName(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The libraries of the C library itself: each expects the others, and the
// dynamic linker, in their own versions, loaded together from the start.
bool cLibraryFamily(const std::string &name) {
  static const std::set<std::string> family = {
      "libc.so.6",      "libm.so.6",     "libmvec.so.1",     "libpthread.so.0",       "libdl.so.2",
      "librt.so.1",     "libutil.so.1",  "libresolv.so.2",   "libanl.so.1",           "libnsl.so.1",
      "libthread_db.so.1", "libBrokenLocale.so.1", "libc_malloc_debug.so.0", "libmemusage.so", "libpcprofile.so",
      "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1", "ld64.so.1", "ld-linux-riscv64-lp64d.so.1",
      "ld64.so.2"};
  return family.count(name) != 0 || (name.rfind("libnss_", 0) == 0 && name.find(".so") != std::string::npos);
}

// Whether a definition of that version can bind a reference of this one.
bool versionsMeet(const std::string &reference, const LinkSymbol &definition) {
  if (reference.empty()) {
    return definition.defaultVersion;
  }
  return definition.version.empty() || definition.version == reference;
}

bool serves(const std::vector<Manifest::Served> &served, const LinkSymbol &reference) {
  for (const Manifest::Served &entry : served) {
    if (entry.name == reference.name &&
        (reference.version.empty() ? entry.defaultVersion : entry.version.empty() || entry.version == reference.version)) {
      return true;
    }
  }
  return false;
}

// Why the shim leaves the name out, as its record says.
std::string leftOutReason(const ShimOffer &offer, const std::string &name) {
  for (const Manifest::LeftOut &left : offer.leftOut) {
    const std::string bare = left.name.substr(0, left.name.find('@'));
    if (bare == name) {
      return left.reason;
    }
  }
  return "not exported as the reference needs it";
}

// The names that an isolated namespace's seed hands to what the program's
// namespace binds them to: a library that takes one of them finds the same
// definition there as linked directly.
bool sharedWithIsolation(const std::string &name) {
#define VT_SEED_NAME(name) #name,
  static const std::set<std::string> names = {VEK_TALVO_SEED_FORWARDS(VT_SEED_NAME) "pthread_create",
                                              "thrd_create", "pthread_atfork"};
#undef VT_SEED_NAME
  return names.count(name) != 0;
}

// What every namespace holds, whatever comes in with a library there: the
// dynamic linker, the C library and the loader (its copy there needs it).
bool inEachNamespace(const LibraryTree &tree, std::size_t object) {
  const std::string name = shimName(tree.objects[object]);
  return (tree.interpreter && *tree.interpreter == object) || name == "libc.so.6" ||
         name.rfind("libvek_talvo_loader.so", 0) == 0;
}

// The run-times of which every namespace has a copy by design: the C
// library's family and the others kept always, and the C++ library.
bool ownCopyInEachNamespace(const LibraryTree &tree, std::size_t object) {
  return keptAlways(tree, object) || shimName(tree.objects[object]).rfind("libstdc++.so", 0) == 0;
}

struct Definer {
  std::size_t object;
  const LinkSymbol *symbol;
};


// The objects that come in when a shim's first call loads its library:
// the library's needs, and theirs, up to each shim, which brings in none of
// its library's. Together they are the scope that each of them finds names
// in after the program's.
std::vector<bool> comesInWith(const std::multimap<std::size_t, std::size_t> &needs, const std::vector<Choice> &choices,
                              std::size_t root) {
  std::vector<bool> with(choices.size(), false);
  std::deque<std::size_t> queue{root};
  with[root] = true;
  while (!queue.empty()) {
    const std::size_t at = queue.front();
    queue.pop_front();
    if (at != root && choices[at].shim) {
      continue;
    }
    const auto [first, last] = needs.equal_range(at);
    for (auto it = first; it != last; ++it) {
      if (!with[it->second]) {
        with[it->second] = true;
        queue.push_back(it->second);
      }
    }
  }
  return with;
}

// Keeps the shims that stand between `target` and start-up: up the needs
// from it, through what does not load at start-up, to the shims that load.
// Whether it kept any.
bool keepWhatLoads(const std::multimap<std::size_t, std::size_t> &neededBy, const std::vector<bool> &loaded,
                   std::size_t target, const std::string &why, std::vector<Choice> &choices) {
  bool kept = false;
  std::vector<bool> seen(loaded.size(), false);
  std::deque<std::size_t> queue{target};
  seen[target] = true;
  while (!queue.empty()) {
    const std::size_t at = queue.front();
    queue.pop_front();
    const auto [first, last] = neededBy.equal_range(at);
    for (auto it = first; it != last; ++it) {
      const std::size_t needer = it->second;
      if (seen[needer]) {
        continue;
      }
      seen[needer] = true;
      if (!loaded[needer]) {
        queue.push_back(needer);
      } else if (choices[needer].shim) {
        choices[needer] = {false, why};
        kept = true;
      }
    }
  }
  return kept;
}

// An object finds a name in the program's scope, which is what loads at
// start-up, and, when it comes in later with a shim's library, in what
// comes in with that. A name that came into the program's scope only by
// the need of a library that is now a shim is found in neither: the object
// itself is kept when nothing loads it at start-up, so that it comes in
// with what needs it; otherwise the shimmed libraries that bring its
// definer in at start-up are kept. Until every name is found. So too for
// each library of `atStartUp`, which must load at start-up for the reason
// it gives.
//
// In isolation a kept library that loads at start-up and comes in with a
// shim's library too is loaded again in the namespace, a second copy with
// state of its own: the shim's library is kept.
//
// In isolation (VEK_TALVO_NAMESPACE=1) a shim's library and what comes in
// with it find names in that namespace alone: a name one of them takes
// from the program, or from a library loaded at start-up that does not come
// in with it, is not there ("undefined symbol", or its own definition in
// place of the program's). The shimmed library is kept, so that it loads at
// start-up where it finds them, or comes in with what needs it, which is
// then judged in turn. `isolatedTakes` holds those of `takes` that a
// namespace does not give as the program's namespace does.
void keepWhatBringsInTheirNames(const LibraryTree &tree,
                                const std::map<std::pair<std::size_t, std::size_t>, std::string> &takes,
                                const std::map<std::pair<std::size_t, std::size_t>, std::string> &isolatedTakes,
                                const std::map<std::size_t, std::string> &atStartUp,
                                const std::vector<std::vector<std::string>> &shimNeeds, std::vector<Choice> &choices) {
  std::multimap<std::size_t, std::size_t> needs;
  std::multimap<std::size_t, std::size_t> neededBy;
  for (const TreeEdge &edge : tree.edges) {
    needs.emplace(edge.from, edge.to);
    neededBy.emplace(edge.to, edge.from);
  }
  for (bool changed = true; changed;) {
    changed = false;
    // One change a round: each changes what the others are judged by.
    const std::vector<bool> loaded = loadedAtStartUp(tree, choices, shimNeeds);
    std::map<std::size_t, std::vector<bool>> scopes;
    for (std::size_t root = 0; root < choices.size(); ++root) {
      if (choices[root].shim) {
        scopes.emplace(root, comesInWith(needs, choices, root));
      }
    }
    for (auto need = atStartUp.begin(); !changed && need != atStartUp.end(); ++need) {
      if (!loaded[need->first]) {
        const std::string why = "it loads " + noted(shimName(tree.objects[need->first])) + " at start-up, " +
                                need->second;
        changed = keepWhatLoads(neededBy, loaded, need->first, why, choices);
      }
    }
    for (auto entry = takes.begin(); !changed && entry != takes.end(); ++entry) {
      const auto &[pair, name] = *entry;
      const auto [from, definer] = pair;
      if (loaded[definer]) {
        continue;
      }
      // Where a shim stands for `from`, its library comes in with its own
      // first call alone. The first shim's library whose coming in leaves
      // `from` without the name, if any.
      const bool globalOnly = loaded[from] && !choices[from].shim;
      std::optional<std::size_t> failing;
      for (auto scope = scopes.begin(); !globalOnly && !failing && scope != scopes.end(); ++scope) {
        const bool realThere = scope->second[from] && (scope->first == from || !choices[from].shim);
        if (realThere && !scope->second[definer]) {
          failing = scope->first;
        }
      }
      if (!globalOnly && !failing) {
        continue;
      }
      // A library that no start-up loads, as itself rather than its shim,
      // comes in with what needs it, and finds the names there as linked
      // directly: that costs nothing at start-up.
      if (failing && !loaded[*failing]) {
        const std::string taken = "takes " + noted(name) + " from " + noted(shimName(tree.objects[definer])) +
                                  " without needing it";
        choices[*failing] = {false, *failing == from ? "it " + taken + ", which, opened by its shim, it would not find"
                                                     : "it brings in " + noted(tree.objects[from].path) + ", which " +
                                                           taken + ": opened by its shim, it would not find it"};
        changed = true;
        break;
      }
      changed = keepWhatLoads(neededBy, loaded, definer,
                              "it loads " + noted(shimName(tree.objects[definer])) + " at start-up, whose " +
                                  noted(name) + " " + noted(tree.objects[from].path) + " uses without needing it",
                              choices);
      // What loads and what comes in with what have changed: look again.
      if (changed) {
        break;
      }
    }
    for (auto scope = scopes.begin(); !changed && scope != scopes.end(); ++scope) {
      const auto &[root, with] = *scope;
      for (std::size_t x = 1; x < with.size() && !changed; ++x) {
        if (x != root && with[x] && !choices[x].shim && loaded[x] && !ownCopyInEachNamespace(tree, x)) {
          const std::string copied = noted(shimName(tree.objects[x]));
          choices[root] = {false, "in isolation it would bring in a second copy of " + copied +
                                      ", which loads at start-up: the program and it would each see the state of "
                                      "their own"};
          changed = true;
        }
      }
    }
    for (auto taken = isolatedTakes.begin(); !changed && taken != isolatedTakes.end(); ++taken) {
      const auto [from, definer] = taken->first;
      for (const auto &[root, scope] : scopes) {
        if (!scope[from] || (root != from && choices[from].shim) || scope[definer]) {
          continue;
        }
        const std::string taker = root == from ? "it" : noted(tree.objects[from].path) + ", which comes in with it,";
        const std::string owner = definer == 0 ? "the program" : noted(shimName(tree.objects[definer]));
        choices[root] = {false, "in isolation " + taker + " would not bind " + noted(taken->second) + " to " + owner +
                                    " as linked directly: that is not in the namespace its shim opens it in"};
        changed = true;
        break;
      }
    }
  }
}

} // namespace

std::string shimName(const TreeObject &object) {
  return !object.links.soname.empty() ? object.links.soname : baseName(object.path);
}

std::optional<std::string> keptAlways(const LibraryTree &tree, std::size_t object) {
  if (object == 0) {
    return std::string("the program itself");
  }
  if (tree.interpreter && *tree.interpreter == object) {
    return std::string("the dynamic linker");
  }
  const std::string name = shimName(tree.objects[object]);
  if (cLibraryFamily(name)) {
    return std::string("of the C library's family, which loads as one with the dynamic linker");
  }
  if (name.rfind("libgcc_s.so", 0) == 0) {
    return std::string("libgcc_s, which unwinds for exceptions and thread cancellation from the start");
  }
  if (name.rfind("libvek_talvo_loader.so", 0) == 0) {
    return std::string("the loader that the shims load their libraries with");
  }
  return std::nullopt;
}

std::vector<Choice> chooseShims(const LibraryTree &tree, const std::vector<ShimOffer> &offers,
                                const std::vector<std::vector<std::string>> &shimNeeds,
                                const std::map<std::size_t, std::string> &kept) {
  const std::size_t count = tree.objects.size();
  std::vector<Choice> choices(count);
  // What must load at start-up, and why.
  std::map<std::size_t, std::string> atStartUp;
  auto keep = [&](std::size_t object, const std::string &reason) {
    if (choices[object].shim) {
      choices[object] = {false, reason};
    }
  };
  for (std::size_t i = 0; i < count; ++i) {
    choices[i].shim = true;
    if (const auto always = keptAlways(tree, i)) {
      choices[i] = {false, *always};
    } else if (offers[i].refused) {
      choices[i] = {false, "its shim cannot be made: " + *offers[i].refused};
    } else if (tree.objects[i].links.staticTls) {
      choices[i] = {false, "it uses static TLS (DF_STATIC_TLS), which a library opened after start-up may find "
                           "no room for"};
    } else if (tree.objects[i].links.noOpen) {
      choices[i] = {false, "it cannot be opened after start-up (DF_1_NOOPEN), as a shim's first call would open it"};
    } else if (tree.objects[i].links.filter) {
      choices[i] = {false, "it is a filter (DT_FILTER or DT_AUXILIARY): the dynamic linker takes its names from "
                           "another library's definitions, which its shim would not follow"};
    }
    if (i != 0 && !keptAlways(tree, i) && tree.objects[i].links.staticTls) {
      atStartUp.emplace(i, "which uses static TLS (DF_STATIC_TLS), which a library opened after start-up may find "
                           "no room for");
    } else if (i != 0 && !keptAlways(tree, i) && tree.objects[i].links.noOpen) {
      atStartUp.emplace(i, "which cannot be opened after it (DF_1_NOOPEN)");
    }
  }

  for (const auto &[object, reason] : kept) {
    keep(object, reason);
  }

  // Where a shim in front of the search would not be found in its place.
  for (const TreeEdge &edge : tree.edges) {
    const TreeObject &needer = tree.objects[edge.from];
    const std::string need = noted(edge.name) + ", as " + noted(needer.path) + " needs it,";
    if (edge.through == FoundThrough::Path) {
      keep(edge.to, need + " is named by a path, which no search finds a shim in place of");
    } else if (edge.through == FoundThrough::Rpath) {
      keep(edge.to, need + " is found through " + foundThroughText(tree, edge) +
                        ", which has no DT_RUNPATH: the dynamic linker searches it before LD_LIBRARY_PATH");
    } else if (edge.name != shimName(tree.objects[edge.to])) {
      keep(edge.to, need + " is not its SONAME " + noted(shimName(tree.objects[edge.to])) +
                        ", which names the shim");
    } else if (edge.byCapability) {
      keep(edge.to, need + " is one of several files that the processor's capabilities choose among");
    } else if (edge.relative) {
      keep(edge.to, need + " is found through a folder relative to the current one");
    }
  }

  // Every definition by name, in the order of the global scope.
  std::unordered_map<std::string, std::vector<Definer>> definers;
  for (std::size_t i = 0; i < count; ++i) {
    for (const LinkSymbol &symbol : tree.objects[i].links.definitions) {
      definers[symbol.name].push_back({i, &symbol});
    }
  }

  // What the tree takes from each library, bound as the dynamic linker
  // binds it: the first object in the scope with a definition that fits.
  // A copy relocation's name is one the object defines itself, and binds
  // in the objects after it.
  auto bind = [&](const LinkSymbol &reference, std::size_t from, bool copy) -> const Definer * {
    const auto found = definers.find(reference.name);
    if (found == definers.end()) {
      return nullptr;
    }
    for (const Definer &definer : found->second) {
      if ((!copy || definer.object != from) && versionsMeet(reference.version, *definer.symbol)) {
        return &definer;
      }
    }
    return nullptr;
  };
  std::vector<bool> used(count, false);
  // Which object each object takes names from, with one of the names.
  std::map<std::pair<std::size_t, std::size_t>, std::string> takes;
  // Those that an isolated namespace might not hand over: the definer is
  // not one that each namespace holds, nor the name one of the seed's; a
  // copy relocation's name is its library's. A weak or unique
  // definition that the taker makes as well is C++'s vague linkage, the
  // same thing in each.
  std::map<std::pair<std::size_t, std::size_t>, std::string> isolatedTakes;
  auto definesItself = [&](const std::string &name, std::size_t object) {
    const auto found = definers.find(name);
    return found != definers.end() && std::any_of(found->second.begin(), found->second.end(),
                                                  [&](const Definer &d) { return d.object == object; });
  };
  std::optional<std::size_t> libc;
  for (std::size_t i = 1; i < count && !libc; ++i) {
    if (shimName(tree.objects[i]) == "libc.so.6") {
      libc = i;
    }
  }
  auto libcDefines = [&](const LinkSymbol &reference) {
    const auto found = definers.find(reference.name);
    return libc && found != definers.end() &&
           std::any_of(found->second.begin(), found->second.end(), [&](const Definer &d) {
             return d.object == *libc && versionsMeet(reference.version, *d.symbol);
           });
  };
  auto noteIsolated = [&](const LinkSymbol &reference, std::size_t from, const Definer &binding) {
    std::size_t owner = binding.object;
    const std::vector<std::string> &copies = tree.objects[owner].links.copies;
    if (std::find(copies.begin(), copies.end(), reference.name) != copies.end()) {
      const Definer *real = bind(reference, owner, true);
      owner = real != nullptr ? real->object : owner;
    }
    const bool vague = (binding.symbol->weak || binding.symbol->unique) && definesItself(reference.name, from);
    // A name that libm and the C library both define (ldexp) is the same
    // function in each.
    const bool alsoInLibc = owner != 0 && keptAlways(tree, owner) && libcDefines(reference);
    if (owner != from && (owner == 0 || !inEachNamespace(tree, owner)) && !vague && !alsoInLibc &&
        !sharedWithIsolation(reference.name)) {
      isolatedTakes.emplace(std::make_pair(from, owner), reference.name);
    }
  };
  // An object's own references to a name it exports bind, as any other
  // object's, to the first definition in the scope: an earlier object's,
  // where one interposes it (unless that is C++'s vague linkage, the same
  // thing in each).
  for (const auto &[name, list] : definers) {
    for (std::size_t j = 1; j < list.size(); ++j) {
      const Definer &self = list[j];
      if (!self.symbol->boundHere) {
        continue;
      }
      LinkSymbol reference = *self.symbol;
      for (std::size_t k = 0; k < j; ++k) {
        if (list[k].object != self.object && versionsMeet(self.symbol->version, *list[k].symbol)) {
          if (list[k].symbol->weak || list[k].symbol->unique) {
            break;
          }
          used[list[k].object] = true;
          takes.emplace(std::make_pair(self.object, list[k].object), name);
          noteIsolated(reference, self.object, list[k]);
          break;
        }
      }
    }
  }
  for (std::size_t from = 0; from < count; ++from) {
    const ObjectLinks &links = tree.objects[from].links;
    const std::string user = noted(tree.objects[from].path);
    for (const LinkSymbol &reference : links.references) {
      const Definer *binding = bind(reference, from, false);
      if (binding != nullptr) {
        used[binding->object] = true;
        takes.emplace(std::make_pair(from, binding->object), reference.name);
        noteIsolated(reference, from, *binding);
      }
      if (binding == nullptr || !choices[binding->object].shim) {
        continue;
      }
      const ShimOffer &offer = offers[binding->object];
      const std::string name = noted(reference.name);
      if (reference.tls || binding->symbol->tls) {
        keep(binding->object, "its thread-local " + name + " is used by " + user);
      } else if (binding->symbol->function && binding->symbol->protectedVisibility && reference.address) {
        keep(binding->object, "its protected function " + name + ", whose address " + user +
                                  " takes, would have two: its own, which it binds to itself, and its shim's stub, "
                                  "which every other object would take");
      } else if (!serves(offer.functions, reference) && !serves(offer.data, reference)) {
        keep(binding->object, name + ", which " + user + " uses, is left out of its shim: " +
                                  leftOutReason(offer, reference.name));
      }
    }
    for (const std::string &copied : links.copies) {
      LinkSymbol reference;
      reference.name = copied;
      const Definer *binding = bind(reference, from, true);
      if (binding != nullptr && choices[binding->object].shim && !serves(offers[binding->object].data, reference)) {
        keep(binding->object, user + " copies " + noted(copied) +
                                  " (a copy relocation), an object its shim does not serve: " +
                                  leftOutReason(offers[binding->object], copied));
      }
    }
  }

  // A library that nothing in the tree takes a name from, but that has
  // constructors of its own, may be there for what they do at start-up,
  // which a shim would put off for ever.
  for (std::size_t i = 1; i < count; ++i) {
    if (!used[i] && tree.objects[i].links.constructors) {
      keep(i, "the tree uses none of its names, and it has constructors of its own, which it may be needed for");
      atStartUp.emplace(i, "whose constructors run there, and the tree uses none of its names");
    }
  }

  // A library that defines a name that an object later in the scope
  // defines too takes that object's place for everyone: a shim in its
  // place would take it only at its first call. Weak and unique
  // definitions are C++'s vague linkage (inline functions, templates, their
  // static objects), the same thing in each.
  for (const auto &[name, list] : definers) {
    for (std::size_t k = 0; k + 1 < list.size(); ++k) {
      const Definer &first = list[k];
      if (first.object == 0 || first.symbol->weak || first.symbol->unique || !choices[first.object].shim) {
        continue;
      }
      for (std::size_t j = k + 1; j < list.size(); ++j) {
        const Definer &later = list[j];
        if (later.object == first.object) {
          continue;
        }
        if (first.symbol->version.empty() || later.symbol->version.empty() ||
            first.symbol->version == later.symbol->version) {
          keep(first.object, "it interposes " + noted(name) + ", which " + noted(tree.objects[later.object].path) +
                                 " defines as well");
          break;
        }
      }
    }
  }
  keepWhatBringsInTheirNames(tree, takes, isolatedTakes, atStartUp, shimNeeds, choices);
  return choices;
}

std::vector<bool> loadedAtStartUp(const LibraryTree &tree, const std::vector<Choice> &choices,
                                  const std::vector<std::vector<std::string>> &shimNeeds) {
  std::vector<bool> loaded(tree.objects.size(), false);
  std::deque<std::size_t> queue{0};
  loaded[0] = true;
  if (tree.interpreter) {
    loaded[*tree.interpreter] = true;
  }
  std::multimap<std::size_t, const TreeEdge *> edgesFrom;
  for (const TreeEdge &edge : tree.edges) {
    edgesFrom.emplace(edge.from, &edge);
  }
  while (!queue.empty()) {
    const std::size_t at = queue.front();
    queue.pop_front();
    const auto [first, last] = edgesFrom.equal_range(at);
    for (auto it = first; it != last; ++it) {
      const TreeEdge &edge = *it->second;
      if (choices[at].shim) {
        const auto &needs = shimNeeds[at];
        if (std::find(needs.begin(), needs.end(), edge.name) == needs.end()) {
          continue;
        }
      }
      if (!loaded[edge.to]) {
        loaded[edge.to] = true;
        queue.push_back(edge.to);
      }
    }
  }
  return loaded;
}

} // namespace vek_talvo
