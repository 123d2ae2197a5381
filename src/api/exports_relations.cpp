// Relation groups.
#include "api/frame.h"
#include "ops/relations.h"

using namespace dbwire;

DBWIRE_EXPORT int32_t DBWIRE_CALL NewRelationGroup(int32_t handle, int32_t param1, int32_t param2) {
  return LockedFull<Export::NewRelationGroup>(handle, [&](DbHandler& h) {
    return ops::NewRelationGroup(h, param1, param2);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL AddRelationGroup(int32_t handle, int32_t param1, int32_t param2) {
  return LockedFull<Export::AddRelationGroup>(handle, [&](DbHandler& h) {
    return ops::AddRelationGroup(h, param1, param2);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL AddParent(int32_t handle, int32_t value1, int32_t value2, int32_t value3,
                                            int32_t value4, int32_t value5, int32_t value6, int32_t value7) {
  return LockedFull<Export::AddParent>(handle, [&](DbHandler& h) {
    return ops::AddParent(h, {value1, value2, value3, value4, value5, value6, value7});
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL AddChild(int32_t handle, int32_t value1, int32_t value2, int32_t value3,
                                           int32_t value4, int32_t value5, int32_t value6, int32_t value7) {
  return LockedFull<Export::AddChild>(handle, [&](DbHandler& h) {
    return ops::AddChild(h, {value1, value2, value3, value4, value5, value6, value7});
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL SetRelationGroup(int32_t handle, int32_t param1, int32_t param2,
                                                   int32_t param3) {
  return LockedFull<Export::SetRelationGroup>(handle, [&](DbHandler& h) {
    return ops::SetRelationGroup(h, param1, param2, param3);
  });
}
