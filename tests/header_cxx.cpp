// The public header must compile on its own as C++.
#include "dbwire.h"
int dbwire_header_cxx_probe() { return static_cast<int>(sizeof(UserInfoRecord)); }
