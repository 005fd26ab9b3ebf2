/* zlib, libxml2 and libcurl through their stubs in one program. Each
   argument is a step; each step prints one line.

     zlib | xml | curl    call that library (its stubs' first calls, unless
                          an earlier step made them)
     race                 three threads, released together, each make the
                          first calls of another library first
     small:LIBRARY        the step LIBRARY on a thread with the smallest
                          stack a thread may have (PTHREAD_STACK_MIN); for
                          curl, twice that (below)
     where                for each library: the namespace of the process's
                          delay-loaded libraries holds it, and whether the
                          program's own namespace does too */
#include "stub_report.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zlib.h>

#include <limits.h>
#include <pthread.h>
#include <stdlib.h>

static const char *const kLibraries[] = {"libz.so.1", "libxml2.so.2", "libcurl.so.4"};

static void zlibCall(char *answer, size_t room) {
  static const char text[] = "vek talvo";
  snprintf(answer, room, "crc32 %08lx", crc32(crc32(0L, Z_NULL, 0), (const Bytef *)text, sizeof text - 1));
}

static void xmlCall(char *answer, size_t room) {
  static const char text[] = "<r><vek/><vek/><talvo/></r>";
  xmlDocPtr doc = xmlReadMemory(text, (int)sizeof text - 1, "three.xml", NULL, XML_PARSE_NONET);
  int elements = 0;
  for (xmlNodePtr node = doc != NULL ? xmlDocGetRootElement(doc)->children : NULL; node != NULL;
       node = node->next) {
    elements += node->type == XML_ELEMENT_NODE;
  }
  xmlFreeDoc(doc);
  snprintf(answer, room, "%d elements", elements);
}

static void curlCall(char *answer, size_t room) {
  CURL *easy = curl_easy_init();
  char *escaped = easy != NULL ? curl_easy_escape(easy, "vek talvo/1", 0) : NULL;
  snprintf(answer, room, "%s", escaped != NULL ? escaped : "(failed)");
  curl_free(escaped);
  curl_easy_cleanup(easy);
}

typedef void (*Call)(char *, size_t);
static const Call kCalls[] = {zlibCall, xmlCall, curlCall};
static const char *const kSteps[] = {"zlib", "xml", "curl"};

static int stepIndex(const char *step) {
  for (int i = 0; i < 3; ++i) {
    if (strcmp(step, kSteps[i]) == 0) {
      return i;
    }
  }
  return -1;
}

static void callAndSay(int which) {
  char answer[128];
  kCalls[which](answer, sizeof answer);
  printf("%s -> %s\n", kSteps[which], answer);
  fflush(stdout);
}

/* --- threads -------------------------------------------------------------- */

static pthread_barrier_t barrier;
static int wrong;

static const char *const kAnswers[] = {"crc32 19cb5b93", "3 elements", "vek%20talvo%2F1"};

static void *raceFrom(void *argument) {
  const int first = (int)(long)argument;
  pthread_barrier_wait(&barrier);
  for (int i = 0; i < 3; ++i) {
    const int which = (first + i) % 3;
    char answer[128];
    kCalls[which](answer, sizeof answer);
    if (strcmp(answer, kAnswers[which]) != 0) {
      __atomic_add_fetch(&wrong, 1, __ATOMIC_RELAXED);
    }
  }
  return NULL;
}

static void race(void) {
  pthread_t ids[3];
  pthread_barrier_init(&barrier, NULL, 3);
  for (long n = 0; n < 3; ++n) {
    pthread_create(&ids[n], NULL, raceFrom, (void *)n);
  }
  for (int n = 0; n < 3; ++n) {
    pthread_join(ids[n], NULL);
  }
  pthread_barrier_destroy(&barrier);
  printf("race -> %d answers wrong\n", wrong);
  fflush(stdout);
}

static void *onSmallStack(void *argument) {
  callAndSay((int)(long)argument);
  return NULL;
}

/* PTHREAD_STACK_MIN (16 KiB on x86-64, 128 KiB on aarch64), from which glibc also takes the
   thread's descriptor and its static TLS. libcurl's tree holds GnuTLS, whose constructor
   alone takes nearly all of that: even a dlopen by hand from a frame 1 KiB deep overflows
   it, so no first call could open it there, and curl gets twice the smallest stack. */
static void small(int which) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  size_t size = PTHREAD_STACK_MIN * (strcmp(kSteps[which], "curl") == 0 ? 2 : 1);
  int failed = pthread_attr_setstacksize(&attributes, size);
  pthread_t id;
  failed = failed || pthread_create(&id, &attributes, onSmallStack, (void *)(long)which);
  pthread_attr_destroy(&attributes);
  if (failed) {
    printf("small -> no thread\n");
    return;
  }
  pthread_join(id, NULL);
}

static void where(void) {
  for (int i = 0; i < 3; ++i) {
    vt_report_namespace(kLibraries[i]);
  }
  int inProgram = 0;
  for (int i = 0; i < 3; ++i) {
    inProgram += dl_iterate_phdr(vt_find_object, (void *)kLibraries[i]) != 0;
  }
  printf("in the program's namespace: %d of 3\n", inProgram);
}

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const char *step = argv[i];
    if (stepIndex(step) >= 0) {
      callAndSay(stepIndex(step));
    } else if (strcmp(step, "race") == 0) {
      race();
    } else if (strncmp(step, "small:", 6) == 0 && stepIndex(step + 6) >= 0) {
      small(stepIndex(step + 6));
    } else if (strcmp(step, "where") == 0) {
      where();
    } else {
      fprintf(stderr, "unknown step: %s\n", step);
      return 2;
    }
  }
  return 0;
}
