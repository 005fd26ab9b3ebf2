/* libxml2 through its stubs: parse a document, query it with XPath, and
   free everything with the library's own functions. */
#include "stub_report.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  /* Taken ahead of the first libxml2 call, so it shows whether start-up alone mapped the library. */
  vt_report_mapped("before", "libxml2.so.2");
  static const char document[] =
      "<talvo><vek name=\"first\"/><vek name=\"second\"/><other/></talvo>";
  xmlDocPtr doc = xmlReadMemory(document, (int)strlen(document), "talvo.xml", NULL, 0);
  xmlXPathContextPtr context = doc != NULL ? xmlXPathNewContext(doc) : NULL;
  /* A failed parse leaves context NULL, and the line printed then reads -1 and "(none)". */
  xmlXPathObjectPtr count = context ? xmlXPathEvalExpression(BAD_CAST "count(//vek)", context) : NULL;
  /* XPath counts from 1, so [2] picks the name "second". */
  xmlXPathObjectPtr name =
      context ? xmlXPathEvalExpression(BAD_CAST "string(//vek[2]/@name)", context) : NULL;
  printf("xml: %g vek elements, the second named %s\n", count ? count->floatval : -1.0,
         name && name->stringval ? (const char *)name->stringval : "(none)");
  /* The results and the context may refer to nodes of doc, so doc is freed after them. */
  xmlXPathFreeObject(name);
  xmlXPathFreeObject(count);
  xmlXPathFreeContext(context);
  xmlFreeDoc(doc);
  xmlCleanupParser();
  vt_report_mapped("after", "libxml2.so.2");
  vt_report_namespace("libxml2.so.2");
  return 0;
}
