/* The public headers must compile on their own as C99. */
#include "dbwire.h"
#include "dbwire_result.h"
#include "dbwire_version.h"
int dbwire_header_c99_probe(void) { return (int)sizeof(LogonBlock) + DBWIRE_VERSION_MAJOR; }
const char* dbwire_result_c99_probe(int code) { return DbwireResultText(code); }
