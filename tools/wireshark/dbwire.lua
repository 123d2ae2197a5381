-- Wireshark and tshark dissector for the dbwire protocol: every message a
-- 56-byte header and length - 56 payload bytes, on TCP port 39421 (other
-- ports: the preference "TCP ports", tshark -o dbwire.tcp_ports:39421,40000,
-- or Decode As..., tshark -d tcp.port==N,dbwire).
--
--   tshark -X lua_script:dbwire.lua -r capture.pcap -V
--   wireshark -X lua_script:dbwire.lua capture.pcap      (or copy it into the personal Lua plugins folder)
--
-- Messages split over TCP segments are reassembled by their length field.
-- Each request is paired with the next reply of its connection (response in /
-- response to; two passes, tshark -2, fill in both directions). Malformed
-- messages get expert info: a length below 56, a payload shorter than
-- announced (the connection ended inside it), an unknown opcode.
-- Logon texts are shown as *** unless the preference "show logon texts" is on.
-- The opcode shows its name and the exports that send it, the status the
-- library's name for a result code it knows (tshark -G values lists both).
-- Field names are lowercase with underscores (dbwire.payload_length,
-- dbwire.arg.db_number), the labels words; the table's own names (camel
-- case, as dbwire-trace shows them) are turned into both.
--
-- GENERATED from protocol/protocol.json and trace/dbwire.lua.in (the build's
-- update-dissector target writes this file): edit those, not this file.

local PROTOCOL = {
  header = {
    {
      name = "length",
      offset = 0,
      type = "u32",
    },
    {
      name = "opcode",
      offset = 4,
      type = "i32",
    },
    {
      name = "status",
      offset = 8,
      type = "i32",
    },
    {
      name = "clientAddress",
      offset = 12,
      type = "address",
      width = 16,
    },
    {
      name = "reserved",
      offset = 28,
      type = "u32",
    },
    {
      name = "clientId",
      offset = 32,
      type = "i32",
    },
    {
      name = "clientTag",
      offset = 36,
      type = "u32",
    },
    {
      name = "param1",
      offset = 40,
      type = "i32",
    },
    {
      name = "param2",
      offset = 44,
      type = "i32",
    },
    {
      name = "param3",
      offset = 48,
      type = "i32",
    },
    {
      name = "payloadLength",
      offset = 52,
      type = "u32",
    },
  },
  headerSize = 56,
  layouts = {
    Link = {
      items = {
        {
          name = "value1",
          type = "i32",
        },
        {
          name = "value2",
          type = "i32",
        },
        {
          name = "value3",
          type = "i32",
        },
        {
          name = "value4",
          type = "i32",
        },
        {
          name = "value5",
          type = "i32",
        },
        {
          name = "value6",
          type = "i32",
        },
        {
          name = "value7",
          type = "i32",
        },
      },
      size = 28,
    },
    LogonBlock = {
      items = {
        {
          name = "blockSize",
          type = "i32",
        },
        {
          name = "blockVersion",
          type = "i32",
        },
        {
          name = "logonText1",
          secret = true,
          type = "text",
          width = 32,
        },
        {
          name = "logonText2",
          secret = true,
          type = "text",
          width = 32,
        },
        {
          name = "serverAddress",
          type = "text",
          width = 32,
        },
        {
          name = "logonText4",
          secret = true,
          type = "text",
          width = 32,
        },
        {
          name = "logonText3",
          secret = true,
          type = "text",
          width = 32,
        },
        {
          name = "openModeText",
          type = "text",
          width = 32,
        },
        {
          name = "openFlag2",
          type = "u8",
        },
        {
          name = "openFlag1",
          type = "u8",
        },
        {
          name = "openFlag3",
          type = "u8",
        },
        {
          type = "skip",
          width = 4,
        },
        {
          name = "option207",
          type = "i32",
        },
        {
          name = "option211",
          type = "u8",
        },
        {
          type = "skip",
          width = 31,
        },
        {
          name = "option243",
          type = "i32",
        },
        {
          name = "option247",
          type = "i32",
        },
      },
      size = 251,
    },
    OpenModeBlock = {
      items = {
        {
          name = "modeText",
          type = "text",
          width = 32,
        },
        {
          name = "flag1",
          type = "u8",
        },
        {
          name = "flag2",
          type = "u8",
        },
        {
          name = "text2",
          type = "text",
          width = 32,
        },
        {
          name = "flag3",
          type = "u8",
        },
      },
      size = 67,
    },
    ServerVersion = {
      items = {
        {
          type = "skip",
          width = 4,
        },
        {
          name = "major",
          type = "i32",
        },
        {
          name = "minor",
          type = "i32",
        },
        {
          name = "build",
          type = "i32",
        },
        {
          name = "revision",
          type = "i32",
        },
      },
      size = 20,
    },
    UserInfoRecord = {
      items = {
        {
          name = "logonText1",
          secret = true,
          type = "text",
          width = 32,
        },
        {
          name = "logonText2",
          secret = true,
          type = "text",
          width = 32,
        },
        {
          name = "logonText4",
          secret = true,
          type = "text",
          width = 32,
        },
        {
          name = "logonResult",
          type = "i32",
        },
        {
          name = "clientTag",
          type = "u32",
        },
        {
          name = "clientId",
          type = "i32",
        },
        {
          name = "mark1",
          type = "i32",
        },
        {
          name = "mark2",
          type = "i32",
        },
        {
          name = "keepFlag",
          type = "u8",
        },
        {
          name = "programName",
          type = "text",
          width = 260,
        },
      },
      size = 377,
    },
  },
  messages = {
    {
      exports = {
        "NewRec",
        "New",
      },
      name = "OpNewRec",
      opcode = 1,
      reply = {
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
        },
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "DelRec",
        "Delete",
      },
      name = "OpDelRec",
      opcode = 2,
      reply = {
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
        },
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "ModRec",
        "Modify",
      },
      name = "OpModRec",
      opcode = 3,
      reply = {
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
        },
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "FindRec",
      },
      name = "OpFindRec",
      opcode = 4,
      reply = {
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
        },
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "FirstRec",
      },
      name = "OpFirstRec",
      opcode = 5,
      reply = {
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          payloadLength = "recordLength",
        },
      },
    },
    {
      exports = {
        "LastRec",
      },
      name = "OpLastRec",
      opcode = 6,
      reply = {
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          payloadLength = "recordLength",
        },
      },
    },
    {
      exports = {
        "NextRec",
      },
      name = "OpNextRec",
      opcode = 7,
      reply = {
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          payloadLength = "recordLength",
        },
      },
    },
    {
      exports = {
        "PrevRec",
      },
      name = "OpPrevRec",
      opcode = 8,
      reply = {
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          payloadLength = "recordLength",
        },
      },
    },
    {
      exports = {
        "FindList",
        "FindListOr",
        "Find",
      },
      name = "OpFindList",
      opcode = 9,
      reply = {
        payload = {
          {
            name = "list",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          param3 = "param3",
        },
        payload = {
          {
            name = "key",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "FindGreater",
      },
      name = "OpFindGreater",
      opcode = 10,
      reply = {
        payload = {
          {
            name = "list",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          param3 = "param3",
        },
        payload = {
          {
            name = "key",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "FindLess",
      },
      name = "OpFindLess",
      opcode = 11,
      reply = {
        payload = {
          {
            name = "list",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          param3 = "param3",
        },
        payload = {
          {
            name = "key",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "DefineKey",
      },
      name = "OpDefineKey",
      opcode = 12,
      reply = {},
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          param3 = "param3",
        },
      },
    },
    {
      exports = {
        "OpenDbExA",
        "OpenDbEx",
        "OpenDb",
      },
      name = "OpOpenDbExA",
      opcode = 15,
      reply = {},
      request = {
        args = {
          param1 = "dbNumber",
          param3 = "openMode",
        },
        payload = {
          {
            name = "dbName",
            type = "text",
          },
        },
      },
    },
    {
      exports = {
        "CloseDb",
      },
      name = "OpCloseDb",
      opcode = 16,
      reply = {},
      request = {
        args = {
          param1 = "dbNumber",
        },
      },
    },
    {
      exports = {
        "InitUser",
      },
      name = "OpInitUser",
      opcode = 17,
      reply = {
        args = {
          status = "logonResult",
        },
      },
      request = {
        payload = {
          {
            name = "text1",
            secret = true,
            type = "text",
          },
          {
            name = "text2",
            secret = true,
            type = "text",
          },
          {
            name = "text3",
            secret = true,
            type = "text",
          },
          {
            name = "text4",
            secret = true,
            type = "text",
          },
        },
      },
    },
    {
      exports = {
        "FreeDbHandler",
        "LogoffUser",
      },
      name = "OpLogoffUser",
      opcode = 18,
      reply = {},
      request = {},
    },
    {
      exports = {
        "NewRelationGroup",
      },
      name = "OpNewRelationGroup",
      opcode = 19,
      reply = {},
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
        },
      },
    },
    {
      exports = {
        "AddRelationGroup",
      },
      name = "OpAddRelationGroup",
      opcode = 20,
      reply = {},
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
        },
      },
    },
    {
      exports = {
        "AddParent",
      },
      name = "OpAddParent",
      opcode = 21,
      reply = {},
      request = {
        payload = {
          {
            layout = "Link",
            name = "link",
            type = "layout",
          },
        },
      },
    },
    {
      exports = {
        "AddChild",
      },
      name = "OpAddChild",
      opcode = 22,
      reply = {},
      request = {
        payload = {
          {
            layout = "Link",
            name = "link",
            type = "layout",
          },
        },
      },
    },
    {
      exports = {
        "SetRelationGroup",
      },
      name = "OpSetRelationGroup",
      opcode = 23,
      reply = {},
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          param3 = "param3",
        },
      },
    },
    {
      exports = {
        "BeginTransaction",
      },
      name = "OpBeginTransaction",
      opcode = 24,
      reply = {},
      request = {
        payload = {
          {
            name = "name",
            type = "text",
          },
          {
            name = "data",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "EndTransaction",
      },
      name = "OpEndTransaction",
      opcode = 25,
      reply = {},
      request = {
        args = {
          param1 = "param1",
        },
      },
    },
    {
      exports = {
        "IncFld",
      },
      name = "OpIncFld",
      opcode = 26,
      reply = {
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          param3 = "param3",
        },
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "LockRecord",
      },
      name = "OpLockRecord",
      opcode = 27,
      reply = {},
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          param3 = "param3",
        },
      },
    },
    {
      exports = {
        "UnlockRecord",
      },
      name = "OpUnlockRecord",
      opcode = 28,
      reply = {},
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          param3 = "param3",
        },
      },
    },
    {
      exports = {
        "WhoMadeLock",
      },
      name = "OpWhoMadeLock",
      opcode = 29,
      reply = {
        payload = {
          {
            name = "ownerInfo",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          param3 = "param3",
        },
      },
    },
    {
      exports = {
        "GetList",
      },
      name = "OpGetList",
      opcode = 31,
      reply = {
        payload = {
          {
            name = "list",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
        },
      },
    },
    {
      exports = {
        "isFalse",
      },
      name = "OpIsFalse",
      opcode = 32,
      reply = {},
      request = {},
    },
    {
      exports = {
        "FindRecEx",
      },
      name = "OpFindRecEx",
      opcode = 33,
      reply = {
        payload = {
          {
            name = "recordAndRest",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
        },
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "FirstRecEx",
      },
      name = "OpFirstRecEx",
      opcode = 34,
      reply = {
        payload = {
          {
            name = "recordAndRest",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          payloadLength = "recordLength",
        },
      },
    },
    {
      exports = {
        "LastRecEx",
      },
      name = "OpLastRecEx",
      opcode = 35,
      reply = {
        payload = {
          {
            name = "recordAndRest",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          payloadLength = "recordLength",
        },
      },
    },
    {
      exports = {
        "NextRecEx",
      },
      name = "OpNextRecEx",
      opcode = 36,
      reply = {
        payload = {
          {
            name = "recordAndRest",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          payloadLength = "recordLength",
        },
      },
    },
    {
      exports = {
        "PrevRecEx",
      },
      name = "OpPrevRecEx",
      opcode = 37,
      reply = {
        payload = {
          {
            name = "recordAndRest",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          payloadLength = "recordLength",
        },
      },
    },
    {
      exports = {
        "GetAllRec",
      },
      name = "OpGetAllRec",
      opcode = 38,
      reply = {
        payload = {
          {
            name = "records",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          payloadLength = "resultLength",
        },
      },
    },
    {
      exports = {
        "FindRecNext",
      },
      name = "OpFindRecNext",
      opcode = 40,
      reply = {
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
        },
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "FindRecPrev",
      },
      name = "OpFindRecPrev",
      opcode = 41,
      reply = {
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
        },
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "GetCount",
      },
      name = "OpGetCount",
      opcode = 42,
      reply = {
        args = {
          param3 = "count",
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
        },
      },
    },
    {
      exports = {
        "FindByKey",
      },
      name = "OpFindByKey",
      opcode = 43,
      reply = {
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          param3 = "param3",
        },
        payload = {
          {
            name = "key",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "FindBlobEx",
        "FindBlob",
      },
      name = "OpFindBlobEx",
      opcode = 44,
      reply = {
        payload = {
          {
            name = "blob",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "dbNumber",
          param3 = "blobId",
        },
      },
    },
    {
      exports = {
        "NewBlobEx",
        "NewBlob",
      },
      name = "OpNewBlobEx",
      opcode = 45,
      reply = {
        args = {
          param3 = "blobId",
        },
      },
      request = {
        args = {
          param1 = "dbNumber",
        },
        payload = {
          {
            name = "blob",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "DelBlobEx",
        "DelBlob",
      },
      name = "OpDelBlobEx",
      opcode = 46,
      reply = {},
      request = {
        args = {
          param1 = "dbNumber",
          param3 = "blobId",
        },
      },
    },
    {
      exports = {
        "GetConditionedCount",
      },
      name = "OpGetConditionedCount",
      opcode = 47,
      reply = {
        args = {
          param3 = "count",
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          param3 = "param3",
        },
        payload = {
          {
            name = "firstValue",
            type = "half",
          },
          {
            name = "secondValue",
            type = "half",
          },
        },
      },
    },
    {
      exports = {
        "StepToRelative",
      },
      name = "OpStepToRelative",
      opcode = 48,
      reply = {},
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          param3 = "param3",
        },
      },
    },
    {
      exports = {
        "ReadCurrentRec",
      },
      name = "OpReadCurrentRec",
      opcode = 49,
      reply = {
        payload = {
          {
            name = "record",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          payloadLength = "recordLength",
        },
      },
    },
    {
      exports = {
        "IncSysFld",
      },
      name = "OpIncSysFld",
      opcode = 50,
      reply = {
        args = {
          payloadLength = "value",
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          param3 = "param3",
        },
      },
    },
    {
      exports = {
        "GetRecSize",
      },
      name = "OpGetRecSize",
      opcode = 51,
      reply = {
        args = {
          param3 = "size",
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
        },
      },
    },
    {
      exports = {
        "AddToTransaction",
      },
      name = "OpAddToTransaction",
      opcode = 52,
      reply = {},
      request = {
        payload = {
          {
            name = "data",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "SetOpenMode",
      },
      name = "OpSetOpenMode",
      opcode = 53,
      reply = {},
      request = {
        payload = {
          {
            layout = "OpenModeBlock",
            name = "openMode",
            type = "layout",
          },
        },
      },
    },
    {
      exports = {
        "GetUserInfo",
      },
      name = "OpGetUserInfo",
      opcode = 54,
      reply = {
        payload = {
          {
            layout = "UserInfoRecord",
            name = "userInfo",
            ["repeat"] = true,
            type = "layout",
          },
        },
      },
      request = {},
    },
    {
      exports = {
        "GetMaxuser",
      },
      name = "OpGetMaxuser",
      opcode = 56,
      reply = {
        args = {
          status = "userLimit",
        },
      },
      request = {},
    },
    {
      exports = {
        "FindData",
      },
      name = "OpFindData",
      opcode = 58,
      reply = {
        payload = {
          {
            name = "data",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          param3 = "param3",
          payloadLength = "dataLength",
        },
      },
    },
    {
      exports = {
        "WriteData",
      },
      name = "OpWriteData",
      opcode = 59,
      reply = {
        args = {
          param3 = "value",
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
        },
        payload = {
          {
            name = "data",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "InitUserEx",
        "InitUser",
      },
      name = "OpLogonBlock",
      opcode = 60,
      reply = {
        args = {
          status = "logonResult",
        },
      },
      request = {
        payload = {
          {
            layout = "LogonBlock",
            name = "logonBlock",
            type = "layout",
          },
        },
      },
    },
    {
      exports = {
        "RaimaStatistic",
      },
      name = "OpRaimaStatistic",
      opcode = 61,
      reply = {
        payload = {
          {
            name = "statistic",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
        },
      },
    },
    {
      exports = {
        "LockRecords",
      },
      name = "OpLockRecords",
      opcode = 62,
      reply = {},
      request = {
        payload = {
          {
            name = "data",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "UnlockRecords",
      },
      name = "OpUnlockRecords",
      opcode = 63,
      reply = {},
      request = {},
    },
    {
      exports = {
        "GetDbDescription",
      },
      name = "OpGetDbDescription",
      opcode = 65,
      reply = {
        payload = {
          {
            name = "description",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "dbNumber",
        },
      },
    },
    {
      exports = {
        "GetCompanyDataFile",
      },
      name = "OpGetCompanyDataFile",
      opcode = 67,
      reply = {
        payload = {
          {
            name = "dataFile",
            type = "bytes",
          },
        },
      },
      request = {},
    },
    {
      exports = {
        "SetCode",
      },
      name = "OpSetCode",
      opcode = 68,
      reply = {},
      request = {
        payload = {
          {
            name = "code",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "ArchiveDb",
      },
      name = "OpArchiveDb",
      opcode = 69,
      reply = {},
      request = {},
    },
    {
      exports = {
        "RestoreArchive",
      },
      name = "OpRestoreArchive",
      opcode = 70,
      reply = {},
      request = {
        payload = {
          {
            name = "name",
            type = "text",
          },
        },
      },
    },
    {
      exports = {
        "SqlOperation",
      },
      name = "OpSqlOperation",
      opcode = 71,
      reply = {},
      request = {
        args = {
          param1 = "param1",
        },
        payload = {
          {
            name = "sqlText",
            type = "text",
          },
        },
      },
    },
    {
      exports = {
        "SqlGetResult",
      },
      name = "OpSqlGetResult",
      opcode = 74,
      reply = {
        payload = {
          {
            name = "text",
            type = "text",
          },
          {
            name = "data",
            type = "bytes",
          },
        },
      },
      request = {},
    },
    {
      exports = {
        "CreateDatabase",
      },
      name = "OpCreateDatabase",
      opcode = 75,
      reply = {},
      request = {
        payload = {
          {
            name = "firstText",
            type = "text",
          },
          {
            name = "secondText",
            type = "text",
          },
          {
            name = "thirdText",
            type = "text",
          },
        },
      },
    },
    {
      exports = {
        "DropDatabase",
      },
      name = "OpDropDatabase",
      opcode = 76,
      reply = {},
      request = {
        payload = {
          {
            name = "name",
            type = "text",
          },
        },
      },
    },
    {
      exports = {
        "CreateTablespace",
      },
      name = "OpCreateTablespace",
      opcode = 77,
      reply = {},
      request = {
        payload = {
          {
            name = "name",
            type = "text",
          },
        },
      },
    },
    {
      exports = {
        "SqlGetResultText",
      },
      name = "OpSqlGetResultText",
      opcode = 78,
      reply = {
        payload = {
          {
            name = "resultText",
            type = "bytes",
          },
        },
      },
      request = {},
    },
    {
      exports = {
        "GetNextId",
      },
      name = "OpGetNextId",
      opcode = 79,
      reply = {
        args = {
          param3 = "nextId",
        },
      },
      request = {
        payload = {
          {
            name = "name",
            type = "text",
          },
        },
      },
    },
    {
      exports = {
        "Reindex",
      },
      name = "OpReindex",
      opcode = 80,
      reply = {},
      request = {
        args = {
          param1 = "param1",
        },
      },
    },
    {
      exports = {
        "GetServerParam",
      },
      name = "OpGetServerParam",
      opcode = 81,
      reply = {
        payload = {
          {
            name = "value",
            type = "bytes",
          },
        },
      },
      request = {
        payload = {
          {
            name = "name",
            type = "text",
          },
        },
      },
    },
    {
      exports = {
        "OpenBlob",
      },
      name = "OpOpenBlob",
      opcode = 82,
      reply = {},
      request = {
        args = {
          param1 = "param1",
        },
        payload = {
          {
            name = "name",
            type = "text",
          },
        },
      },
    },
    {
      exports = {
        "Connect",
        "RemoteParams",
        "InitUserEx",
      },
      name = "OpVersionQuery",
      opcode = 83,
      reply = {
        payload = {
          {
            layout = "ServerVersion",
            name = "serverVersion",
            type = "layout",
          },
        },
      },
      request = {},
    },
    {
      exports = {
        "GetServiceNames",
      },
      name = "OpGetServiceNames",
      opcode = 86,
      reply = {
        args = {
          param1 = "value",
        },
        payload = {
          {
            name = "names",
            type = "bytes",
          },
        },
      },
      request = {},
    },
    {
      exports = {
        "OpenExtPackage",
      },
      name = "OpOpenExtPackage",
      opcode = 87,
      reply = {},
      request = {
        payload = {
          {
            name = "packageName",
            type = "text",
          },
        },
      },
    },
    {
      exports = {
        "CloseExtPackage",
      },
      name = "OpCloseExtPackage",
      opcode = 88,
      reply = {},
      request = {
        payload = {
          {
            name = "packageName",
            type = "text",
          },
        },
      },
    },
    {
      exports = {
        "CallExtFnc",
      },
      name = "OpCallExtFnc",
      opcode = 89,
      reply = {
        payload = {
          {
            name = "answer",
            type = "bytes",
          },
        },
      },
      request = {
        payload = {
          {
            name = "packageName",
            type = "text",
          },
          {
            name = "functionName",
            type = "text",
          },
          {
            name = "data",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "CursorCreate",
      },
      name = "OpCursorCreate",
      opcode = 90,
      reply = {
        args = {
          payloadLength = "cursor",
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          param3 = "param3",
        },
      },
    },
    {
      exports = {
        "CursorDrop",
      },
      name = "OpCursorDrop",
      opcode = 91,
      reply = {},
      request = {
        args = {
          param1 = "cursor",
        },
      },
    },
    {
      exports = {
        "CursorOperation",
      },
      name = "OpCursorOperation",
      opcode = 92,
      reply = {
        payload = {
          {
            name = "data",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "cursor",
          param2 = "param2",
          payloadLength = "dataLength",
        },
      },
    },
    {
      exports = {
        "BookmarkCreate",
      },
      name = "OpBookmarkCreate",
      opcode = 93,
      reply = {
        args = {
          payloadLength = "bookmark",
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
        },
      },
    },
    {
      exports = {
        "BookmarkDrop",
      },
      name = "OpBookmarkDrop",
      opcode = 94,
      reply = {},
      request = {
        args = {
          param1 = "bookmark",
        },
      },
    },
    {
      exports = {
        "BookmarkOperation",
      },
      name = "OpBookmarkOperation",
      opcode = 95,
      reply = {},
      request = {
        args = {
          param1 = "bookmark",
          param2 = "param2",
        },
      },
    },
    {
      exports = {
        "GetRecLocks",
      },
      name = "OpGetRecLocks",
      opcode = 99,
      reply = {
        payload = {
          {
            name = "locks",
            type = "bytes",
          },
        },
      },
      request = {},
    },
    {
      exports = {
        "RestoreTimestamps",
      },
      name = "OpRestoreTimestamps",
      opcode = 101,
      reply = {},
      request = {
        payload = {
          {
            name = "firstText",
            type = "text",
          },
          {
            name = "secondText",
            type = "text",
          },
          {
            name = "thirdText",
            type = "text",
          },
        },
      },
    },
    {
      exports = {
        "GetV3FileInfo",
      },
      name = "OpGetV3FileInfo",
      opcode = 102,
      reply = {
        args = {
          param1 = "result1",
          param2 = "result2",
          param3 = "result3",
        },
      },
      request = {
        payload = {
          {
            name = "firstText",
            type = "text",
          },
          {
            name = "secondText",
            type = "text",
          },
        },
      },
    },
    {
      exports = {
        "GetAllBinaryDescriptor",
      },
      name = "OpGetAllBinaryDescriptor",
      opcode = 103,
      reply = {
        payload = {
          {
            name = "descriptor",
            type = "bytes",
          },
        },
      },
      request = {
        payload = {
          {
            name = "name",
            type = "text",
          },
        },
      },
    },
    {
      exports = {
        "Restructure",
      },
      name = "OpRestructure",
      opcode = 104,
      reply = {},
      request = {
        alternative = {
          field = "param1",
          payload = {
            {
              name = "data",
              type = "bytes",
            },
          },
          value = -1,
        },
        args = {
          param1 = "form",
        },
        payload = {
          {
            name = "name",
            type = "text",
          },
          {
            name = "data",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "Connect",
        "RemoteParams",
        "InitUserEx",
      },
      name = "OpHello",
      opcode = 105,
      reply = {},
      request = {},
    },
    {
      exports = {
        "GetStatuses",
        "DropDatabase",
      },
      name = "OpGetStatuses",
      opcode = 106,
      reply = {
        payload = {
          {
            layout = "UserInfoRecord",
            name = "entry",
            ["repeat"] = true,
            type = "layout",
          },
        },
      },
      request = {},
    },
    {
      exports = {
        "KillUser",
        "DropDatabase",
      },
      name = "OpKillUser",
      opcode = 107,
      reply = {},
      request = {
        payload = {
          {
            name = "clientId",
            type = "i32",
          },
        },
      },
    },
    {
      exports = {
        "SetUserInfo",
        "InitUser",
        "InitUserEx",
      },
      name = "OpSetUserInfo",
      opcode = 108,
      reply = {},
      request = {
        payload = {
          {
            layout = "UserInfoRecord",
            name = "userInfo",
            type = "layout",
          },
        },
      },
    },
    {
      exports = {
        "SetServerParam",
      },
      name = "OpSetServerParam",
      opcode = 109,
      reply = {},
      request = {
        payload = {
          {
            name = "name",
            type = "text",
          },
          {
            name = "valueText",
            type = "text",
          },
        },
      },
    },
    {
      exports = {
        "GetServerTime",
      },
      name = "OpGetServerTime",
      opcode = 110,
      reply = {
        args = {
          param3 = "serverTime",
        },
      },
      request = {},
    },
    {
      exports = {
        "FindBetween",
      },
      name = "OpFindBetween",
      opcode = 111,
      reply = {
        payload = {
          {
            name = "list",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
          param3 = "param3",
        },
        payload = {
          {
            name = "firstKey",
            type = "half",
          },
          {
            name = "secondKey",
            type = "half",
          },
        },
      },
    },
    {
      exports = {
        "TruncateFile",
      },
      name = "OpTruncateFile",
      opcode = 112,
      reply = {},
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
        },
      },
    },
    {
      exports = {
        "CreateBlobStream",
      },
      name = "OpCreateBlobStream",
      opcode = 113,
      reply = {
        args = {
          param2 = "value",
        },
      },
      request = {
        args = {
          param1 = "param1",
          param2 = "value",
        },
      },
    },
    {
      exports = {
        "WriteBlobStream",
      },
      name = "OpWriteBlobStream",
      opcode = 114,
      reply = {},
      request = {
        args = {
          param1 = "stream",
        },
        payload = {
          {
            name = "data",
            type = "bytes",
          },
        },
      },
    },
    {
      exports = {
        "ReadBlobStream",
      },
      name = "OpReadBlobStream",
      opcode = 115,
      reply = {
        payload = {
          {
            name = "data",
            type = "bytes",
          },
        },
      },
      request = {
        args = {
          param1 = "stream",
        },
      },
    },
    {
      exports = {
        "CloseBlobStream",
      },
      name = "OpCloseBlobStream",
      opcode = 116,
      reply = {},
      request = {
        args = {
          param1 = "stream",
          param2 = "param2",
        },
      },
    },
    {
      exports = {
        "DestroyBlobStream",
      },
      name = "OpDestroyBlobStream",
      opcode = 117,
      reply = {},
      request = {
        args = {
          param1 = "stream",
        },
      },
    },
    {
      exports = {
        "WriteDbLog",
      },
      name = "OpWriteDbLog",
      opcode = 118,
      reply = {},
      request = {
        args = {
          param1 = "param1",
          param2 = "param2",
        },
        payload = {
          {
            name = "firstText",
            type = "text",
          },
          {
            name = "secondText",
            type = "text",
          },
        },
      },
    },
  },
  port = 39421,
}

-- The library's result codes (include/dbwire_result.h) by name.
local RESULT_NAMES = {
  [0] = "DbwireOk",
  [10008] = "ErrNoFreeHandle",
  [10014] = "ErrBadHandle",
  [10015] = "ErrNotConnected",
  [10016] = "ErrNoMemory",
  [10036] = "ErrBadReply",
  [10038] = "ErrNotSupported",
  [10043] = "ErrVersionMismatch",
  [10048] = "ErrBadAddress",
  [10049] = "ErrNameTooLong",
  [10050] = "ErrNameEmpty",
  [10054] = "ErrBusy",
  [10056] = "ErrCallLockInUse",
  [10057] = "ErrTimedOut",
  [10058] = "ErrCancelled",
  [10059] = "ErrBadArgument",
  [-20053] = "ErrPeerClosed",
}

local HEADER_SIZE = PROTOCOL.headerSize
local MASK = "***"

local dbwire = Proto("dbwire", "dbwire database protocol")
dbwire.prefs.show_secrets = Pref.bool("Show logon texts", false,
  "Show logon texts and logon blocks in the clear instead of ***")
dbwire.prefs.tcp_ports = Pref.range("TCP ports", tostring(PROTOCOL.port),
  "TCP ports decoded as dbwire: " .. PROTOCOL.port .. ", the default, and any others (" .. PROTOCOL.port ..
  ",40000-40010)", 65535)

-- A name of the table as a field name (payloadLength: payload_length) and
-- as a label (Payload length; param1: Param 1).
local function abbr_of(name)
  return (name:gsub("(%l)(%u)", "%1_%2"):gsub("(%d)(%a)", "%1_%2"):lower())
end
local LABEL_WORDS = { id = "ID", db = "DB", sql = "SQL" }
local function label_of(name)
  local words = {}
  for w in name:gsub("(%l)(%u)", "%1 %2"):gsub("(%a)(%d)", "%1 %2"):gsub("(%d)(%a)", "%1 %2"):gmatch("%S+") do
    local lower = w:lower()
    words[#words + 1] = LABEL_WORDS[lower] or lower
  end
  local text = table.concat(words, " ")
  return text:sub(1, 1):upper() .. text:sub(2)
end

-- ---- fields --------------------------------------------------------------------
local fields = {}
local field_list = {}
local function field(abbr, make)
  if not fields[abbr] then
    fields[abbr] = make()
    field_list[#field_list + 1] = fields[abbr]
  end
  return fields[abbr]
end

local f_direction = field("dbwire.direction", function() return ProtoField.string("dbwire.direction", "Direction") end)
local f_op = field("dbwire.op", function() return ProtoField.string("dbwire.op", "Operation") end)
local f_exports = field("dbwire.export", function() return ProtoField.string("dbwire.export", "Sent by") end)
local f_response_in = field("dbwire.response_in", function()
  return ProtoField.framenum("dbwire.response_in", "Reply in", base.NONE, frametype.RESPONSE) end)
local f_response_to = field("dbwire.response_to", function()
  return ProtoField.framenum("dbwire.response_to", "Reply to the request in", base.NONE, frametype.REQUEST) end)
local f_time = field("dbwire.time", function() return ProtoField.relative_time("dbwire.time", "Time since the request") end)
local f_payload = field("dbwire.payload", function() return ProtoField.bytes("dbwire.payload", "Payload") end)
local f_undecodable = field("dbwire.undecodable", function() return ProtoField.bytes("dbwire.undecodable", "Undecodable bytes") end)

-- Value names: an opcode by its name and the exports that send it, a status
-- by the library's name of the result code.
local OPCODE_NAMES = {}
for _, m in ipairs(PROTOCOL.messages) do
  OPCODE_NAMES[m.opcode] = m.name .. " (" .. table.concat(m.exports, ", ") .. ")"
end
local VALUE_NAMES = { opcode = OPCODE_NAMES, status = RESULT_NAMES }

local header_fields = {}
-- An address field has a field per form: ipv4 (the first 4 bytes, 12 zero
-- bytes after them), ipv6, and text for a value that is neither.
local address_fields = {}
for _, h in ipairs(PROTOCOL.header) do
  local abbr = "dbwire." .. abbr_of(h.name)
  local label = label_of(h.name)
  if h.type == "u32" then
    header_fields[h.name] = field(abbr, function() return ProtoField.uint32(abbr, label, base.DEC) end)
  elseif h.type == "i32" then
    header_fields[h.name] = field(abbr, function()
      return ProtoField.int32(abbr, label, base.DEC, VALUE_NAMES[h.name]) end)
  else
    address_fields[h.name] = {
      ipv4 = field(abbr .. ".ipv4", function() return ProtoField.ipv4(abbr .. ".ipv4", label) end),
      ipv6 = field(abbr .. ".ipv6", function() return ProtoField.ipv6(abbr .. ".ipv6", label) end),
      text = field(abbr .. ".text", function() return ProtoField.string(abbr .. ".text", label) end),
    }
  end
end

local arg_fields = {}
local function arg_field(name)
  local abbr = "dbwire.arg." .. abbr_of(name)
  arg_fields[name] = field(abbr, function() return ProtoField.int64(abbr, label_of(name), base.DEC) end)
end

-- One field per payload item name and type, shared by the opcodes that use it.
local item_fields = {}
local function item_field(item)
  if item.type == "skip" then return nil end
  local key = item.name .. "/" .. item.type
  if item_fields[key] then return item_fields[key] end
  local abbr = "dbwire.payload." .. abbr_of(item.name)
  local taken = fields[abbr]
  if taken then abbr = abbr .. "_" .. item.type end
  local label = label_of(item.name)
  local make = {
    i32 = function() return ProtoField.int32(abbr, label, base.DEC) end,
    u32 = function() return ProtoField.uint32(abbr, label, base.DEC) end,
    u8 = function() return ProtoField.uint8(abbr, label, base.DEC) end,
    text = function() return ProtoField.string(abbr, label) end,
    bytes = function() return ProtoField.bytes(abbr, label) end,
    half = function() return ProtoField.bytes(abbr, label) end,
    layout = function() return ProtoField.none(abbr, label .. " (" .. item.layout .. ")") end,
  }
  item_fields[key] = field(abbr, make[item.type])
  return item_fields[key]
end

local function items_fields(items)
  for _, item in ipairs(items or {}) do
    item_field(item)
  end
end
for _, layout in pairs(PROTOCOL.layouts) do items_fields(layout.items) end

local messages = {}
for _, m in ipairs(PROTOCOL.messages) do
  messages[m.opcode] = m
  for _, side in ipairs({ m.request, m.reply }) do
    for _, name in pairs(side.args or {}) do arg_field(name) end
    items_fields(side.payload)
    if side.alternative then items_fields(side.alternative.payload) end
  end
end

dbwire.fields = field_list

-- ---- expert info -------------------------------------------------------------------
local e_short = ProtoExpert.new("dbwire.expert.short_length", "Length below the 56-byte header",
  expert.group.MALFORMED, expert.severity.ERROR)
local e_cut = ProtoExpert.new("dbwire.expert.cut", "Payload shorter than announced",
  expert.group.MALFORMED, expert.severity.ERROR)
local e_unknown = ProtoExpert.new("dbwire.expert.unknown_opcode", "Unknown opcode",
  expert.group.MALFORMED, expert.severity.WARN)
local e_layout = ProtoExpert.new("dbwire.expert.layout", "Payload does not fit the opcode's layout",
  expert.group.MALFORMED, expert.severity.WARN)
local e_lost = ProtoExpert.new("dbwire.expert.undecodable", "Bytes after a bad length: no message boundary to follow",
  expert.group.MALFORMED, expert.severity.WARN)
local e_orphan = ProtoExpert.new("dbwire.expert.no_request", "Reply without a request",
  expert.group.SEQUENCE, expert.severity.WARN)
dbwire.experts = { e_short, e_cut, e_unknown, e_layout, e_lost, e_orphan }

-- ---- per-connection state (built on the first pass, read on every pass) ----------
local f_tcp_fin = Field.new("tcp.flags.fin")
local streams = {}  -- connection -> {client = "addr:port", queue = {...}, lost = {request = frame, reply = frame}}
local pairs_of = {} -- PDU key -> {request = key, request_frame = n, reply_frame = n, opcode = n, time = NSTime}
local pdu_index = { frame = -1, n = 0 }

-- Connections are told apart by their two endpoints. (The tcp.stream field
-- would be nicer, but field values are not available on tshark's first pass
-- of -2, when no tree is built.)
local function stream_state(pinfo)
  local a = tostring(pinfo.src) .. ":" .. pinfo.src_port
  local b = tostring(pinfo.dst) .. ":" .. pinfo.dst_port
  local id = a < b and (a .. " " .. b) or (b .. " " .. a)
  local state = streams[id]
  if not state then
    -- The client speaks first (its opening message), so the first side seen is the client.
    state = { client = a, queue = {}, head = 1, lost = {}, partial = {} }
    streams[id] = state
  end
  return state
end

local function is_request(state, pinfo)
  return state.client == tostring(pinfo.src) .. ":" .. pinfo.src_port
end

local function next_pdu_key(pinfo)
  if pdu_index.frame ~= pinfo.number then
    pdu_index.frame = pinfo.number
    pdu_index.n = 0
  end
  pdu_index.n = pdu_index.n + 1
  return pinfo.number .. "." .. pdu_index.n
end

-- ---- payload decoding ----------------------------------------------------------------
local function show_secrets() return dbwire.prefs.show_secrets end

local function text_of(range)
  -- up to the first zero byte within the range
  local s = range:string()
  local zero = s:find("\0", 1, true)
  if zero then s = s:sub(1, zero - 1) end
  return s
end

local decode_items

local function decode_item(item, tvb, pos, stop, payload_size, tree)
  local f = item_field(item)
  local left = stop - pos
  local function short(need)
    local t = tree:add(f_payload, tvb:range(pos, left > 0 and left or 0))
    t:add_proto_expert_info(e_layout, string.format("payload ends inside %s (%d of %d bytes)", item.name or "", left, need))
    return nil
  end
  if item.type == "i32" or item.type == "u32" then
    if left < 4 then return short(4) end
    tree:add_le(f, tvb:range(pos, 4))
    return pos + 4
  elseif item.type == "u8" then
    if left < 1 then return short(1) end
    tree:add(f, tvb:range(pos, 1))
    return pos + 1
  elseif item.type == "skip" then
    if left < item.width then return short(item.width) end
    return pos + item.width
  elseif item.type == "text" then
    local width = item.width or 0
    local n
    if width > 0 then
      if left < width then return short(width) end
      n = width
    else
      if left <= 0 then return short(1) end
      local s = tvb:range(pos, left):string()
      local zero = s:find("\0", 1, true)
      n = zero or left
    end
    local range = tvb:range(pos, n)
    local value = text_of(range)
    if item.secret and not show_secrets() then value = MASK end
    local t = tree:add(f, range, value)
    if width == 0 and not tvb:range(pos, n):string():find("\0", 1, true) then
      t:add_proto_expert_info(e_layout, item.name .. " has no terminating zero")
    end
    return pos + n
  elseif item.type == "bytes" or item.type == "half" then
    local n = item.width or left
    if item.type == "half" then n = math.floor(payload_size / 2) end
    if left < n then return short(n) end
    if n > 0 then tree:add(f, tvb:range(pos, n)) else tree:add(f, tvb:range(pos, 0)) end
    return pos + n
  elseif item.type == "layout" then
    local layout = PROTOCOL.layouts[item.layout]
    if not item["repeat"] then
      if left < layout.size then return short(layout.size) end
      local sub = tree:add(f, tvb:range(pos, layout.size))
      decode_items(layout.items, tvb, pos, stop, payload_size, sub)
      return pos + layout.size
    end
    local i = 0
    while stop - pos >= layout.size and i < 100000 do
      local sub = tree:add(f, tvb:range(pos, layout.size))
      sub:append_text(string.format(" [%d]", i))
      decode_items(layout.items, tvb, pos, stop, payload_size, sub)
      pos = pos + layout.size
      i = i + 1
    end
    if stop - pos > 0 then
      tree:add(f_payload, tvb:range(pos, stop - pos)):add_proto_expert_info(e_layout,
        string.format("%d bytes after the last whole %s", stop - pos, item.layout))
      pos = stop
    end
    return pos
  end
  return pos
end

decode_items = function(items, tvb, pos, stop, payload_size, tree)
  for _, item in ipairs(items or {}) do
    pos = decode_item(item, tvb, pos, stop, payload_size, tree)
    if not pos then return nil end
  end
  return pos
end

-- ---- the header's address ------------------------------------------------------------------
-- Which form 16 address bytes have: ipv4 (12 zero bytes after the first 4),
-- ipv6, or odd: an IPv6 address of the reserved block ::/8 other than the
-- loopback ::1 and the IPv4-mapped ::ffff:a.b.c.d, which no host has.
local function address_form(b)
  local function zero(from, to)
    for i = from, to do if b:get_index(i) ~= 0 then return false end end
    return true
  end
  if zero(4, 15) then return "ipv4" end
  if b:get_index(0) ~= 0 then return "ipv6" end
  if zero(0, 14) and b:get_index(15) == 1 then return "ipv6" end
  if zero(0, 9) and b:get_index(10) == 0xff and b:get_index(11) == 0xff then return "ipv6" end
  return "odd"
end

local function add_address(tree, f, range)
  local b = range:bytes()
  local form = address_form(b)
  if form == "ipv4" then
    return tree:add(f.ipv4, range, range:range(0, 4):ipv4())
  elseif form == "ipv6" then
    return tree:add(f.ipv6, range)
  end
  local groups = {}
  for i = 0, 7 do groups[#groups + 1] = string.format("%x", b:get_index(2 * i) * 256 + b:get_index(2 * i + 1)) end
  local item = tree:add(f.text, range, table.concat(groups, ":"))
  item:append_text(" (neither an IPv4 nor a host's IPv6 address)")
  return item
end

-- ---- one message -------------------------------------------------------------------------
local arg_order = { "status", "clientId", "param1", "param2", "param3", "payloadLength" }

local function dissect_message(tvb, pinfo, tree)
  local state = stream_state(pinfo)
  local request = is_request(state, pinfo)
  local direction = request and "request" or "reply"
  local key = next_pdu_key(pinfo)
  local total = tvb:len()
  if not pinfo.visited then state.partial[direction] = nil end
  local root = tree:add(dbwire, tvb:range(0, total))
  root:add(f_direction, direction):set_generated()

  if state.lost[direction] and pinfo.number > state.lost[direction] and total > 0 then
    root:set_text("dbwire, undecodable bytes")
    root:add(f_undecodable, tvb:range(0, total)):add_proto_expert_info(e_lost)
    return total
  end
  if total < 4 then
    root:add_proto_expert_info(e_cut, "the connection ended inside a header")
    return total
  end
  local length = tvb:range(0, 4):le_uint()
  if length < HEADER_SIZE then
    if not pinfo.visited then state.lost[direction] = pinfo.number end
    root:add_le(header_fields.length, tvb:range(0, 4))
    root:add_proto_expert_info(e_short, string.format("length %d is below the %d-byte header", length, HEADER_SIZE))
    pinfo.cols.info:append(" [bad length " .. length .. "]")
    return total
  end
  if total < HEADER_SIZE then
    root:add_proto_expert_info(e_cut, string.format("the connection ended inside a header (%d of %d bytes)", total, HEADER_SIZE))
    return total
  end

  -- Pairing: a reply belongs to the oldest request of its connection that has none yet.
  local pair = pairs_of[key]
  local opcode = tvb:range(4, 4):le_int()
  if not pinfo.visited then
    if request then
      pair = { opcode = opcode, request_frame = pinfo.number, time = pinfo.abs_ts }
      state.queue[#state.queue + 1] = pair
    elseif state.head <= #state.queue then
      local req = state.queue[state.head]
      state.head = state.head + 1
      req.reply_frame = pinfo.number
      pair = { opcode = req.opcode, request_frame = req.request_frame, reply_frame = pinfo.number,
               elapsed = pinfo.abs_ts - req.time, of = req }
    end
    pairs_of[key] = pair
  end
  local m = nil
  if pair then m = messages[pair.opcode] end

  local name = m and m.name or ("unknown opcode " .. (pair and pair.opcode or opcode))
  root:append_text(string.format(", %s %s", name, direction))
  root:add(f_op, m and m.name or "unknown"):set_generated()
  if m then
    local exports = table.concat(m.exports, ", ")
    root:add(f_exports, exports):set_generated()
  end
  if pair and request and (pair.reply_frame or (pair.of and pair.of.reply_frame)) then
    root:add(f_response_in, pair.reply_frame):set_generated()
  elseif pair and not request then
    root:add(f_response_to, pair.request_frame):set_generated()
    if pair.elapsed then
      local secs = math.floor(pair.elapsed)
      root:add(f_time, NSTime.new(secs, math.floor((pair.elapsed - secs) * 1e9 + 0.5))):set_generated()
    end
  end

  local header = root:add(tvb:range(0, HEADER_SIZE), "Header")
  for _, h in ipairs(PROTOCOL.header) do
    local range = tvb:range(h.offset, h.width or 4)
    if h.type == "address" then
      add_address(header, address_fields[h.name], range)
    else
      local item = header:add_le(header_fields[h.name], range)
      local names = VALUE_NAMES[h.name]
      if names and not names[range:le_int()] then
        -- a server status or a number the tables do not name: the number alone
        item:set_text(label_of(h.name) .. ": " .. range:le_int())
      end
    end
  end

  local side = nil
  if m then side = request and m.request or m.reply end
  if side and side.args then
    local values = {
      status = tvb:range(8, 4):le_int(), clientId = tvb:range(32, 4):le_int(),
      param1 = tvb:range(40, 4):le_int(), param2 = tvb:range(44, 4):le_int(),
      param3 = tvb:range(48, 4):le_int(), payloadLength = tvb:range(52, 4):le_uint(),
    }
    local offsets = { status = 8, clientId = 32, param1 = 40, param2 = 44, param3 = 48, payloadLength = 52 }
    for _, f in ipairs(arg_order) do
      local a = side.args[f]
      if a then root:add(arg_fields[a], tvb:range(offsets[f], 4), Int64(values[f])) end
    end
  end
  if request and not m then
    root:add_proto_expert_info(e_unknown, "unknown opcode " .. opcode)
  end

  local payload_size = length - HEADER_SIZE
  local have = total - HEADER_SIZE
  if have < payload_size then
    -- Reached only when the connection ended inside the message (see the
    -- length function): what came is shown as it is.
    local t = root:add(f_payload, tvb:range(HEADER_SIZE, have))
    t:add_proto_expert_info(e_cut, string.format("payload shorter than announced: %d of %d bytes", have, payload_size))
    pinfo.cols.info:append(string.format(" %s %s [cut]", name, direction))
    return total
  end
  if payload_size > 0 or (side and side.payload and #side.payload > 0) then
    local items = side and side.payload or {}
    if side and side.alternative then
      local field_offsets = { status = 8, clientId = 32, param1 = 40, param2 = 44, param3 = 48, payloadLength = 52 }
      local alt_at = field_offsets[side.alternative.field]
      if alt_at and tvb:range(alt_at, 4):le_int() == side.alternative.value then items = side.alternative.payload end
    end
    local ptree = root:add(f_payload, tvb:range(HEADER_SIZE, payload_size))
    local pos = decode_items(items, tvb, HEADER_SIZE, length, payload_size, ptree)
    if pos and pos < length then
      ptree:add(f_payload, tvb:range(pos, length - pos)):append_text(" (beyond the layout)")
    end
  end
  pinfo.cols.info:append(string.format(" %s %s", name, direction))
  if not request and not pair then root:add_proto_expert_info(e_orphan) end
  return length
end

-- The length of the message that starts at offset: its length field. After a
-- bad length the rest of that direction is one undecodable block; a stream
-- that ends inside a message is shown by the FIN handling below.
local function message_length(tvb, pinfo, offset)
  local state = stream_state(pinfo)
  local direction = is_request(state, pinfo) and "request" or "reply"
  local rest = tvb:len() - offset
  if state.lost[direction] and pinfo.number > state.lost[direction] then return rest end
  local length = tvb:range(offset, 4):le_uint()
  if length < HEADER_SIZE then return rest end
  if length > rest and not pinfo.visited then
    -- TCP holds these bytes until the rest comes; should the connection end
    -- first, the end-of-stream check below reports the message as cut.
    state.partial[direction] = { frame = pinfo.number, length = length, first = rest }
  end
  return length
end

-- A connection that ends (FIN) inside a message: TCP never hands that message
-- to the dissector, so a post-dissector looks at every FIN and reports what
-- was left incomplete in that direction.
local cut_at = {}  -- frame number of the FIN -> what it cut
local dbwire_end = Proto("dbwire_end", "dbwire end-of-stream check")
function dbwire_end.dissector(tvb, pinfo, tree)
  local fin = f_tcp_fin()
  if not fin or not fin.value then return end
  -- Worked out on the first pass that has the TCP fields (the first of tshark
  -- -2 has none), from the state that the messages before it left.
  if cut_at[pinfo.number] == nil then
    cut_at[pinfo.number] = false
    local state = stream_state(pinfo)
    local direction = is_request(state, pinfo) and "request" or "reply"
    local p = state.partial[direction]
    if p and p.frame < pinfo.number then
      cut_at[pinfo.number] = { direction = direction, frame = p.frame, length = p.length, first = p.first }
    end
  end
  local c = cut_at[pinfo.number]
  if c then
    local t = tree:add(dbwire, tvb:range(0, 0))
    t:append_text(string.format(", %s cut by the end of the connection", c.direction))
    t:add_proto_expert_info(e_cut, string.format(
      "payload shorter than announced: the connection ended inside the %d-byte %s that starts in frame %d (%d bytes in that frame)",
      c.length, c.direction, c.frame, c.first))
    pinfo.cols.info:append(string.format(" [dbwire %s of %d bytes cut]", c.direction, c.length))
  end
end
register_postdissector(dbwire_end)

function dbwire.dissector(tvb, pinfo, tree)
  pinfo.cols.protocol = "DBWIRE"
  pinfo.cols.info = tostring(pinfo.src_port) .. " -> " .. tostring(pinfo.dst_port)
  dissect_tcp_pdus(tvb, tree, 4, message_length, dissect_message)
  return tvb:len()
end

-- The default port at once; the preference's ports whenever it changes (also
-- when Wireshark reads the preferences at start-up).
local registered_ports = ""
local function register_ports()
  local tcp = DissectorTable.get("tcp.port")
  if registered_ports ~= "" then tcp:remove(registered_ports, dbwire) end
  registered_ports = dbwire.prefs.tcp_ports
  if registered_ports ~= "" then tcp:add(registered_ports, dbwire) end
end
function dbwire.prefs_changed() register_ports() end
register_ports()
