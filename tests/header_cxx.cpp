// The public headers must compile on their own as C++.
#include "dbwire.h"
#include "dbwire_result.h"
#include "dbwire_version.h"
int dbwire_header_cxx_probe() { return static_cast<int>(sizeof(UserInfoRecord)) + DBWIRE_VERSION_MAJOR; }
const char* dbwire_result_cxx_probe(int code) { return DbwireResultName(code); }
