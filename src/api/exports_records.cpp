// Records: create, modify, delete, find and walk records; counts and sizes.
#include "api/frame.h"
#include "ops/records.h"

using namespace dbwire;

#define DBWIRE_IN_PLACE(Name)                                                                                  \
  DBWIRE_EXPORT int32_t DBWIRE_CALL Name(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength, \
                                         void* const* record) {                                                \
    return LockedFull<Export::Name>(handle, [&](DbHandler& h) {                                                \
      return ops::RecordInPlace(h, ops::Op##Name, param1, param2, recordLength, record);                       \
    });                                                                                                        \
  }
DBWIRE_IN_PLACE(NewRec)
DBWIRE_IN_PLACE(DelRec)
DBWIRE_IN_PLACE(ModRec)
DBWIRE_IN_PLACE(FindRec)
DBWIRE_IN_PLACE(FindRecNext)
DBWIRE_IN_PLACE(FindRecPrev)

#define DBWIRE_NEW_BLOCK(Name)                                                                                 \
  DBWIRE_EXPORT int32_t DBWIRE_CALL Name(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength, \
                                         void** result) {                                                      \
    return LockedFull<Export::Name>(handle, [&](DbHandler& h) {                                                \
      return ops::RecordNewBlock(h, ops::Op##Name, param1, param2, recordLength, result);                      \
    });                                                                                                        \
  }
DBWIRE_NEW_BLOCK(FirstRec)
DBWIRE_NEW_BLOCK(LastRec)
DBWIRE_NEW_BLOCK(NextRec)
DBWIRE_NEW_BLOCK(PrevRec)
DBWIRE_NEW_BLOCK(ReadCurrentRec)

#define DBWIRE_SPLIT(Name)                                                                                \
  DBWIRE_EXPORT int32_t DBWIRE_CALL Name(int32_t handle, int32_t param1, int32_t param2,                  \
                                         const int32_t* recordLength, void** record, int32_t* restLength, \
                                         void** rest) {                                                   \
    return LockedFull<Export::Name>(handle, [&](DbHandler& h) {                                           \
      return ops::RecordSplit(h, ops::Op##Name, param1, param2, recordLength, record, restLength, rest);  \
    });                                                                                                   \
  }
DBWIRE_SPLIT(FirstRecEx)
DBWIRE_SPLIT(LastRecEx)
DBWIRE_SPLIT(NextRecEx)
DBWIRE_SPLIT(PrevRecEx)

DBWIRE_EXPORT int32_t DBWIRE_CALL FindRecEx(int32_t handle, int32_t param1, int32_t param2, int32_t recordLength,
                                            void* record, int32_t* restLength, void** rest) {
  return LockedFull<Export::FindRecEx>(handle, [&](DbHandler& h) {
    return ops::FindRecEx(h, param1, param2, recordLength, record, restLength, rest);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetAllRec(int32_t handle, int32_t param1, int32_t param2,
                                            uint32_t* resultLength, void** result) {
  return LockedFull<Export::GetAllRec>(handle, [&](DbHandler& h) {
    return ops::GetAllRec(h, param1, param2, resultLength, result);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL FindByKey(int32_t handle, int32_t param1, int32_t param2, int32_t keyLength,
                                            const void* key, int32_t param3, void** result) {
  return LockedFull<Export::FindByKey>(handle, [&](DbHandler& h) {
    return ops::FindByKey(h, param1, param2, keyLength, key, param3, result);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetCount(int32_t handle, int32_t param1, int32_t param2, int32_t* count) {
  return LockedFull<Export::GetCount>(handle,
                                      [&](DbHandler& h) { return ops::GetCount(h, param1, param2, count); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetRecSize(int32_t handle, int32_t param1, int32_t param2, int32_t* size) {
  return LockedFull<Export::GetRecSize>(handle,
                                        [&](DbHandler& h) { return ops::GetRecSize(h, param1, param2, size); });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL GetConditionedCount(int32_t handle, int32_t param1, int32_t param2,
                                                      int32_t* count, int32_t valueLength, const void* firstValue,
                                                      const void* secondValue, int32_t param3) {
  return LockedFull<Export::GetConditionedCount>(handle, [&](DbHandler& h) {
    return ops::GetConditionedCount(h, param1, param2, count, valueLength, firstValue, secondValue, param3);
  });
}

DBWIRE_EXPORT int32_t DBWIRE_CALL StepToRelative(int32_t handle, int32_t param1, int32_t param2, int32_t param3) {
  return LockedFull<Export::StepToRelative>(handle, [&](DbHandler& h) {
    return ops::StepToRelative(h, param1, param2, param3);
  });
}

// New, Modify and Delete are seven-argument forms of NewRec, ModRec and
// DelRec: they take the length by reference and two arguments that are
// ignored, and run in the frame of the export they are another name of.
#define DBWIRE_FORWARD(Name, Target)                                                                           \
  DBWIRE_EXPORT int32_t DBWIRE_CALL Name(int32_t handle, int32_t param1, int32_t param2,                       \
                                         const int32_t* recordLength, void* const* record, int32_t, int32_t) { \
    return Forwarding<Export::Name>(handle, [&](DbHandler& h) {                                                \
      if (recordLength == nullptr) return int32_t{ErrNoMemory};                                                \
      return ops::RecordInPlace(h, ops::Op##Target, param1, param2, *recordLength, record);                    \
    });                                                                                                        \
  }
DBWIRE_FORWARD(New, NewRec)
DBWIRE_FORWARD(Modify, ModRec)
DBWIRE_FORWARD(Delete, DelRec)
