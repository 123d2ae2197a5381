/* The public header must compile on its own as C99. */
#include "dbwire.h"
int dbwire_header_c99_probe(void) { return (int)sizeof(LogonBlock); }
