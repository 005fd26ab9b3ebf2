/* The seed's table takes about a hundred of the program's functions, each
   what dlsym(RTLD_DEFAULT, name) gives here; each such look-up walks every
   object of the scope under the dynamic loader's lock (about 1,200
   instructions). Nearly all of them are the C library's, and no other
   object defines them. This walk reads the GNU hash table of every object
   of the namespace once, as the dynamic loader reads it, and answers a name
   only when the answer cannot differ from the look-up's:

   - the object that defines the first name (the C library, or an
     interposer of malloc) is in the scope, as the look-up found it there;
   - no other object of the namespace defines the name in any way (every
     object of a scope is in its namespace, so none can come before it);
   - that object has exactly one definition of the name that a look-up
     without a version takes: not hidden, of a version of its own (not the
     base one), a plain function or object (not an IFUNC, which the look-up
     would call, nor thread-local, absolute or unique).

   Anything else, and any object without a GNU hash table, or with an
   auditing library loaded (whose la_symbind may change what dlsym gives),
   is left to the look-up.

   The stubs' run-time part, linked into a shim that serves data objects,
   walks the same way for the library's objects: the shim's own definition
   of each (what dlvsym in the shim gives), and whether any other object
   defines the name (if none does, the global scope's look-up gives the
   shim's or nothing). It finds the dynamic loader's r_debug through the
   program's DT_DEBUG, so that a shim binds no data reference at its load. */
#define _GNU_SOURCE
#include "program_definitions.h"

#include <elf.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

enum { kMostObjects = 32 };

struct hashTable {
  ElfW(Addr) base;
  const ElfW(Sym) *symbols;
  const char *strings;
  const ElfW(Half) *versions;
  const ElfW(Verdef) *definitions;
  const ElfW(Addr) *bloom;
  const uint32_t *buckets;
  const uint32_t *chainZero;
  uint32_t bucketCount;
  uint32_t bloomMask;
  uint32_t bloomShift;
};

struct walk {
  const char *names;
  int count;
  void **into;
  /* Or, for vek_talvo_home_definitions, the names with their versions. */
  struct vek_talvo_definition *each;
  /* The dynamic loader's list of namespaces: null until the program's
     DT_DEBUG gives it. */
  const struct r_debug *debug;
  ElfW(Addr) home;
  int homeAt;
  int used;
  int listed;
  int unreadable;
  /* On the stack, which the set-up's opens later reach deeper than this
     anyway: a static table would cost this object pages of its own. */
  struct hashTable tables[kMostObjects];
};

/* The dynamic loader relocates the pointers of a writable dynamic section
   in place; those of a read-only one (the vDSO's) stay offsets. */
static const void *pointer(ElfW(Addr) base, ElfW(Addr) value) {
  return (const void *)(value < base ? base + value : value);
}

static int holds(const struct dl_phdr_info *info, ElfW(Addr) address) {
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
    if (segment->p_type == PT_LOAD && address - (info->dlpi_addr + segment->p_vaddr) < segment->p_memsz) {
      return 1;
    }
  }
  return 0;
}

/* Reads the object's hash table as the dynamic loader reads it: 1 when
   read, 0 when the object has no symbols, -1 when the walk cannot tell
   what a look-up would find there (no GNU hash table, or one the dynamic
   loader would not read either), -2 when it names an auditor. */
static int readTable(ElfW(Addr) base, const ElfW(Dyn) *entry, struct hashTable *table) {
  *table = (struct hashTable){.base = base};
  const uint32_t *gnuHash = NULL;
  int symbols = 0;
  for (; entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
    case DT_GNU_HASH: gnuHash = pointer(base, entry->d_un.d_ptr); break;
    case DT_SYMTAB: table->symbols = pointer(base, entry->d_un.d_ptr); symbols = 1; break;
    case DT_STRTAB: table->strings = pointer(base, entry->d_un.d_ptr); break;
    case DT_VERSYM: table->versions = pointer(base, entry->d_un.d_ptr); break;
    case DT_VERDEF: table->definitions = pointer(base, entry->d_un.d_ptr); break;
    case DT_AUDIT:
    case DT_DEPAUDIT: return -2;
    default: break;
    }
  }
  if (!symbols) {
    return 0;
  }
  /* Its symbols are found through DT_HASH alone, which this walk does not
     read; or its table is one the dynamic loader would not read either. */
  if (gnuHash == NULL || table->strings == NULL || gnuHash[0] == 0 || gnuHash[2] == 0) {
    return -1;
  }
  table->bucketCount = gnuHash[0];
  const uint32_t symbolOffset = gnuHash[1];
  table->bloomMask = gnuHash[2] - 1;
  table->bloomShift = gnuHash[3];
  table->bloom = (const ElfW(Addr) *)(gnuHash + 4);
  table->buckets = (const uint32_t *)(table->bloom + gnuHash[2]);
  table->chainZero = table->buckets + table->bucketCount - symbolOffset;
  return 1;
}

static int collect(struct dl_phdr_info *info, size_t size, void *data) {
  (void)size;
  struct walk *walk = data;
  const int listed = walk->listed++;
  const ElfW(Dyn) *entry = NULL;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
      entry = (const ElfW(Dyn) *)(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    }
  }
  if (entry == NULL) {
    return 0; /* no dynamic symbols: it defines nothing a look-up finds */
  }
  /* The dynamic loader tells the program, listed first, where its r_debug
     is; any other object's entry is no such pointer. */
  for (const ElfW(Dyn) *tag = entry; walk->debug == NULL && listed == 0 && tag->d_tag != DT_NULL;
       ++tag) {
    if (tag->d_tag == DT_DEBUG) {
      walk->debug = (const struct r_debug *)tag->d_un.d_ptr;
    }
  }
  if (walk->used == kMostObjects) {
    walk->unreadable = 1;
    return 1;
  }
  struct hashTable table;
  const int read = readTable(info->dlpi_addr, entry, &table);
  if (read == 0) {
    return 0;
  }
  if (read < 0) {
    walk->unreadable = 1;
    return 1;
  }
  if (holds(info, walk->home)) {
    walk->homeAt = walk->used;
  }
  walk->tables[walk->used++] = table;
  return 0;
}

static uint32_t gnuHashOf(const char *name) {
  uint32_t hash = 5381;
  for (const unsigned char *c = (const unsigned char *)name; *c != '\0'; ++c) {
    hash = hash * 33 + *c;
  }
  return hash;
}

/* The first symbol of the chain that a name of this hash is in, tested as
   the dynamic loader tests it (the bloom filter, then the bucket); 0 when
   the table has no such name. */
static uint32_t chainOf(const struct hashTable *t, uint32_t hash) {
  enum { kBits = sizeof(ElfW(Addr)) * 8 };
  const ElfW(Addr) word = t->bloom[(hash / kBits) & t->bloomMask];
  if (((word >> (hash % kBits)) & (word >> ((hash >> t->bloomShift) % kBits)) & 1) == 0) {
    return 0;
  }
  return t->buckets[hash % t->bucketCount];
}

/* What the home object's entries of this name come to: its one address, or
   null when the look-up is needed. In any other object, any entry with a
   value means the look-up is needed: `other` is then set. */
static ElfW(Addr) definitionIn(const struct hashTable *t, const char *name, uint32_t hash, int home,
                               int *other) {
  uint32_t index = chainOf(t, hash);
  if (index == 0) {
    return 0;
  }
  ElfW(Addr) found = 0;
  int taken = 0;
  int unclear = 0;
  for (;; ++index) {
    const uint32_t link = t->chainZero[index];
    const ElfW(Sym) *sym = &t->symbols[index];
    if (((link ^ hash) >> 1) == 0 && strcmp(t->strings + sym->st_name, name) == 0) {
      /* Both classes pack a symbol's type and binding alike. */
      const unsigned type = ELF64_ST_TYPE(sym->st_info);
      const unsigned binding = ELF64_ST_BIND(sym->st_info);
      /* What the dynamic loader passes over before it looks at versions. */
      const int valueless = sym->st_value == 0 && sym->st_shndx != SHN_ABS && type != STT_TLS;
      if (!home) {
        *other = *other || !(valueless && sym->st_shndx == SHN_UNDEF);
      } else if (!valueless) {
        const ElfW(Half) version = t->versions != NULL ? t->versions[index] : 0;
        if ((version & 0x8000) == 0) {
          const int plain = (type == STT_FUNC || type == STT_OBJECT || type == STT_NOTYPE) &&
                            (binding == STB_GLOBAL || binding == STB_WEAK) &&
                            sym->st_shndx != SHN_UNDEF && sym->st_shndx != SHN_ABS;
          unclear = unclear || (version & 0x7fff) < 2 || !plain;
          found = t->base + sym->st_value;
          ++taken;
        }
      }
    }
    if ((link & 1) != 0) {
      break;
    }
  }
  return home && taken == 1 && !unclear ? found : 0;
}

/* An auditing library defines la_version, and the dynamic loader opens it
   into a namespace of its own before the program starts; its la_symbind
   may change what dlsym gives. LD_AUDIT tells of it only while the
   variable stays set: so the other namespaces' objects (glibc's list of
   namespaces, read while the dynamic loader lists the objects and lets
   none be added) are looked in for that name. One whose table cannot be
   read may be an auditor too. */
static int auditorLoaded(const struct r_debug *debug) {
  if (debug == NULL) {
    return 1; /* no list to look in: one may be loaded */
  }
  if (debug->r_version < 2) {
    return 0; /* no namespace but the program's */
  }
  /* The dynamic loader's _r_debug is the first of its r_debug_extended
     structures, which link.h declares as the smaller r_debug: read through
     a pointer the compiler does not follow to the declared size. */
  const struct r_debug *volatile declared = debug;
  const struct r_debug_extended *program = (const struct r_debug_extended *)declared;
  const char *const name = "la_version";
  const uint32_t hash = gnuHashOf(name);
  for (const struct r_debug_extended *other = __atomic_load_n(&program->r_next, __ATOMIC_ACQUIRE);
       other != NULL; other = __atomic_load_n(&other->r_next, __ATOMIC_ACQUIRE)) {
    for (const struct link_map *object = other->base.r_map; object != NULL; object = object->l_next) {
      if (object->l_ld == NULL) {
        continue;
      }
      struct hashTable table;
      const int read = readTable(object->l_addr, object->l_ld, &table);
      int defines = read < 0;
      if (read > 0) {
        (void)definitionIn(&table, name, hash, 0, &defines);
      }
      if (defines) {
        return 1;
      }
    }
  }
  return 0;
}

static int answer(struct dl_phdr_info *info, size_t size, void *data) {
  (void)info;
  (void)size;
  struct walk *walk = data;
  /* Within this walk the objects stay as they are: the dynamic loader lets
     the same thread walk them again while it holds them. */
  (void)dl_iterate_phdr(collect, walk);
  if (walk->unreadable || walk->homeAt < 0 || auditorLoaded(walk->debug)) {
    return 1;
  }
  const char *name = walk->names;
  for (int i = 0; i < walk->count; ++i, name += strlen(name) + 1) {
    if (i == 0) {
      continue;
    }
    const uint32_t hash = gnuHashOf(name);
    int other = 0;
    ElfW(Addr) found = 0;
    for (int t = 0; t < walk->used && !other; ++t) {
      const ElfW(Addr) here = definitionIn(&walk->tables[t], name, hash, t == walk->homeAt, &other);
      if (t == walk->homeAt) {
        found = here;
      }
    }
    walk->into[i] = other ? NULL : (void *)found;
  }
  return 1;
}

/* A walk with nothing found yet; its tables are left as they are, since
   each object's is filled before it is read. */
static void beginWalk(struct walk *walk, int count, ElfW(Addr) home) {
  walk->names = NULL;
  walk->count = count;
  walk->into = NULL;
  walk->each = NULL;
  walk->debug = NULL;
  walk->home = home;
  walk->homeAt = -1;
  walk->used = 0;
  walk->listed = 0;
  walk->unreadable = 0;
}

/* An auditing library named in the environment may change what any look-up
   gives (its la_symbind), so the walk answers nothing then. */
static int auditorNamed(void) {
  const char *audit = getenv("LD_AUDIT");
  return audit != NULL && audit[0] != '\0';
}

void vek_talvo_program_definitions(const char *names, int count, void **into, const struct r_debug *debug) {
  for (int i = 1; i < count; ++i) {
    into[i] = NULL;
  }
  if (count < 2 || into[0] == NULL || auditorNamed()) {
    return;
  }
  struct walk walk;
  beginWalk(&walk, count, (ElfW(Addr))into[0]);
  walk.names = names;
  walk.into = into;
  walk.debug = debug;
  (void)dl_iterate_phdr(answer, &walk);
}

/* The name of the version that the object defines under its index, or
   null for none. */
static const char *versionName(const struct hashTable *t, ElfW(Half) index) {
  if (t->definitions == NULL) {
    return NULL;
  }
  for (const ElfW(Verdef) *d = t->definitions;;
       d = (const ElfW(Verdef) *)((const char *)d + d->vd_next)) {
    if (d->vd_ndx == index && (d->vd_flags & VER_FLG_BASE) == 0) {
      return t->strings + ((const ElfW(Verdaux) *)((const char *)d + d->vd_aux))->vda_name;
    }
    if (d->vd_next == 0) {
      return NULL;
    }
  }
}

/* The home object's one entry of the name, when it has exactly one and a
   look-up of the name there at `version` (none: null) takes it: a defined
   object or function, of that version by name, or not hidden when no
   version is asked. Else 0, for the look-up. */
static ElfW(Addr) soleEntryIn(const struct hashTable *t, const char *name, uint32_t hash,
                              const char *version) {
  uint32_t index = chainOf(t, hash);
  if (index == 0) {
    return 0;
  }
  uint32_t sole = 0;
  int entries = 0;
  for (;; ++index) {
    const uint32_t link = t->chainZero[index];
    if (((link ^ hash) >> 1) == 0 && strcmp(t->strings + t->symbols[index].st_name, name) == 0) {
      sole = index;
      ++entries;
    }
    if ((link & 1) != 0) {
      break;
    }
  }
  if (entries != 1) {
    return 0;
  }
  const ElfW(Sym) *sym = &t->symbols[sole];
  const unsigned type = ELF64_ST_TYPE(sym->st_info);
  const unsigned binding = ELF64_ST_BIND(sym->st_info);
  if ((type != STT_OBJECT && type != STT_FUNC) || (binding != STB_GLOBAL && binding != STB_WEAK) ||
      sym->st_shndx == SHN_UNDEF || sym->st_shndx == SHN_ABS || sym->st_value == 0) {
    return 0;
  }
  const ElfW(Half) entryVersion = t->versions != NULL ? t->versions[sole] : 0;
  if (version == NULL) {
    if ((entryVersion & 0x8000) != 0) {
      return 0; /* hidden: a look-up without a version passes it over */
    }
  } else {
    const char *own = t->versions != NULL ? versionName(t, entryVersion & 0x7fff) : NULL;
    if (own == NULL || strcmp(own, version) != 0) {
      return 0;
    }
  }
  return t->base + sym->st_value;
}

static int answerHome(struct dl_phdr_info *info, size_t size, void *data) {
  (void)info;
  (void)size;
  struct walk *walk = data;
  (void)dl_iterate_phdr(collect, walk);
  const int sure = !walk->unreadable && walk->homeAt >= 0 && !auditorLoaded(walk->debug);
  for (int i = 0; i < walk->count && sure; ++i) {
    struct vek_talvo_definition *each = &walk->each[i];
    const uint32_t hash = gnuHashOf(each->name);
    int other = 0;
    for (int t = 0; t < walk->used && !other; ++t) {
      if (t != walk->homeAt) {
        (void)definitionIn(&walk->tables[t], each->name, hash, 0, &other);
      }
    }
    each->own = (void *)soleEntryIn(&walk->tables[walk->homeAt], each->name, hash, each->version);
    each->elsewhere = other;
  }
  return 1;
}

void vek_talvo_home_definitions(const void *home, struct vek_talvo_definition *each, int count) {
  for (int i = 0; i < count; ++i) {
    each[i].own = NULL;
    each[i].elsewhere = 1;
  }
  if (count < 1 || auditorNamed()) {
    return;
  }
  struct walk walk;
  beginWalk(&walk, count, (ElfW(Addr))home);
  walk.each = each;
  (void)dl_iterate_phdr(answerHome, &walk);
}
