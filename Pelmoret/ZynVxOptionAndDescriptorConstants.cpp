// The 226 named constants of addOptionAndDescriptorConstants: option structures, the two bridge
// headers, the descriptor and its values, feedback codes and the first encodings. One row per line,
// in the order the host receives them.
#include "ZynVxNamedConstants.hpp"
#include "ZynVxParserFactory.hpp"

namespace {

using namespace ZynVxNamedConstants;

// Append follows array order, so moving or inserting a row changes what the host receives. Values
// may repeat, as in VXMT_SYSTEM_FIRST and VXMT_REQUEST, so a value does not identify a name.
// Trailing blanks in text rows count: "BO  " is 4 characters. Masks with the top bit set need
// wide(), since integer() takes 32 bits and would turn 0xFFFFF000 into -4096. Related masks must
// stay disjoint: the three VXRO masks, 0x101C0000, 0xEFE000FF and 0x0003FF00, together cover 32
// bits once. VXENC_NATIVE is 546, or 0x222: the integer mask gives 2 (reversed), the decimal mask
// 32 (reversed).
constexpr Row kRows[] = {
    // Begin options.
    text(u"VXBO_STRUC_ID", "BO  "),
    integer(u"VXBO_VERSION_1", 1),
    integer(u"VXBO_CURRENT_VERSION", 1),
    integer(u"VXBO_NONE", 0),
    // Transaction-server bridge header.
    text(u"VXTBH_STRUC_ID", "TBH "),
    integer(u"VXTBH_VERSION_1", 1),
    integer(u"VXTBH_VERSION_2", 2),
    integer(u"VXTBH_CURRENT_VERSION", 2),
    integer(u"VXTBH_LENGTH_1", 164),
    integer(u"VXTBH_LENGTH_2", 180),
    integer(u"VXTBH_CURRENT_LENGTH", 180),
    integer(u"VXTBH_NONE", 0),
    // Return codes of the transaction-server bridge.
    integer(u"VXCRC_OK", 0),
    integer(u"VXCRC_TOVA_EXEC_ERROR", 1),
    integer(u"VXCRC_VX_API_ERROR", 2),
    integer(u"VXCRC_BRIDGE_ERROR", 3),
    integer(u"VXCRC_BRIDGE_ABEND", 4),
    integer(u"VXCRC_APPLICATION_ABEND", 5),
    integer(u"VXCRC_SECURITY_ERROR", 6),
    integer(u"VXCRC_PROGRAM_NOT_AVAILABLE", 7),
    integer(u"VXCRC_BRIDGE_TIMEOUT", 8),
    integer(u"VXCRC_TRANSID_NOT_AVAILABLE", 9),
    // Unit-of-work controls of the transaction-server bridge.
    integer(u"VXCUOWC_ONLY", 273),
    integer(u"VXCUOWC_CONTINUE", 65536),
    integer(u"VXCUOWC_FIRST", 17),
    integer(u"VXCUOWC_MIDDLE", 16),
    integer(u"VXCUOWC_LAST", 272),
    integer(u"VXCUOWC_COMMIT", 256),
    integer(u"VXCUOWC_BACKOUT", 4352),
    // Get-wait interval of the transaction-server bridge.
    integer(u"VXCGWI_DEFAULT", -2),
    // Link types of the transaction-server bridge.
    integer(u"VXCLT_PROGRAM", 1),
    integer(u"VXCLT_TRANSACTION", 2),
    // Output data length of the transaction-server bridge.
    integer(u"VXCODL_AS_INPUT", -1),
    // ADS descriptor options of the transaction-server bridge.
    integer(u"VXCADSD_NONE", 0),
    integer(u"VXCADSD_SEND", 1),
    integer(u"VXCADSD_RECV", 16),
    integer(u"VXCADSD_MSGFORMAT", 256),
    // Conversational-task flag of the transaction-server bridge.
    integer(u"VXCCT_YES", 1),
    integer(u"VXCCT_NO", 0),
    // Task end status of the transaction-server bridge.
    integer(u"VXCTES_NOSYNC", 0),
    integer(u"VXCTES_COMMIT", 256),
    integer(u"VXCTES_BACKOUT", 4352),
    integer(u"VXCTES_ENDTASK", 65536),
    // Facility of the transaction-server bridge.
    zeros(u"VXCFAC_NONE", 8),
    // Function names of the transaction-server bridge.
    text(u"VXCFUNC_VXCONN", "CONN"),
    text(u"VXCFUNC_VXGET", "GET "),
    text(u"VXCFUNC_VXINQ", "INQ "),
    text(u"VXCFUNC_VXOPEN", "OPEN"),
    text(u"VXCFUNC_VXPUT", "PUT "),
    text(u"VXCFUNC_VXPUT1", "PUT1"),
    text(u"VXCFUNC_NONE", "    "),
    // Start codes of the transaction-server bridge.
    text(u"VXCSC_START", "S   "),
    text(u"VXCSC_STARTDATA", "SD  "),
    text(u"VXCSC_TERMINPUT", "TD  "),
    text(u"VXCSC_NONE", "    "),
    // Connect options.
    text(u"VXCNO_STRUC_ID", "CNO "),
    integer(u"VXCNO_VERSION_1", 1),
    integer(u"VXCNO_VERSION_2", 2),
    integer(u"VXCNO_CURRENT_VERSION", 4),
    integer(u"VXCNO_STANDARD_BINDING", 0),
    integer(u"VXCNO_FASTPATH_BINDING", 1),
    integer(u"VXCNO_NONE", 0),
    // Distribution header.
    text(u"VXDH_STRUC_ID", "DH  "),
    integer(u"VXDH_VERSION_1", 1),
    integer(u"VXDH_CURRENT_VERSION", 1),
    // Distribution header flags.
    integer(u"VXDHF_NEW_MSG_IDS", 1),
    integer(u"VXDHF_NONE", 0),
    // Dead-letter header.
    text(u"VXDLH_STRUC_ID", "DLH "),
    integer(u"VXDLH_VERSION_1", 1),
    integer(u"VXDLH_CURRENT_VERSION", 1),
    // Get-message options.
    text(u"VXGMO_STRUC_ID", "GMO "),
    integer(u"VXGMO_VERSION_1", 1),
    integer(u"VXGMO_VERSION_2", 2),
    integer(u"VXGMO_VERSION_3", 3),
    integer(u"VXGMO_CURRENT_VERSION", 3),
    integer(u"VXGMO_WAIT", 1),
    integer(u"VXGMO_NO_WAIT", 0),
    integer(u"VXGMO_SYNCPOINT", 2),
    integer(u"VXGMO_SYNCPOINT_IF_PERSISTENT", 0x1000),
    integer(u"VXGMO_NO_SYNCPOINT", 4),
    integer(u"VXGMO_MARK_SKIP_BACKOUT", 0x80),
    integer(u"VXGMO_BROWSE_FIRST", 0x10),
    integer(u"VXGMO_BROWSE_NEXT", 0x20),
    integer(u"VXGMO_BROWSE_MSG_UNDER_CURSOR", 0x800),
    integer(u"VXGMO_MSG_UNDER_CURSOR", 0x100),
    integer(u"VXGMO_LOCK", 0x200),
    integer(u"VXGMO_UNLOCK", 0x400),
    integer(u"VXGMO_ACCEPT_TRUNCATED_MSG", 0x40),
    integer(u"VXGMO_SET_SIGNAL", 8),
    integer(u"VXGMO_FAIL_IF_QUIESCING", 0x2000),
    integer(u"VXGMO_CONVERT", 0x4000),
    integer(u"VXGMO_LOGICAL_ORDER", 0x8000),
    integer(u"VXGMO_COMPLETE_MSG", 0x10000),
    integer(u"VXGMO_ALL_MSGS_AVAILABLE", 0x20000),
    integer(u"VXGMO_ALL_SEGMENTS_AVAILABLE", 0x40000),
    integer(u"VXGMO_NONE", 0),
    // Wait interval.
    integer(u"VXWI_UNLIMITED", -1),
    // Signal event codes.
    integer(u"VXEC_MSG_ARRIVED", 2),
    integer(u"VXEC_WAIT_INTERVAL_EXPIRED", 3),
    integer(u"VXEC_WAIT_CANCELED", 4),
    integer(u"VXEC_Q_MGR_QUIESCING", 5),
    integer(u"VXEC_CONNECTION_QUIESCING", 6),
    // Match options.
    integer(u"VXMO_MATCH_MSG_ID", 1),
    integer(u"VXMO_MATCH_CORREL_ID", 2),
    integer(u"VXMO_MATCH_GROUP_ID", 4),
    integer(u"VXMO_MATCH_MSG_SEQ_NUMBER", 8),
    integer(u"VXMO_MATCH_OFFSET", 16),
    integer(u"VXMO_NONE", 0),
    // Group status.
    integer(u"VXGS_NOT_IN_GROUP", 32),
    integer(u"VXGS_MSG_IN_GROUP", 71),
    integer(u"VXGS_LAST_MSG_IN_GROUP", 76),
    // Segment status.
    integer(u"VXSS_NOT_A_SEGMENT", 32),
    integer(u"VXSS_SEGMENT", 83),
    integer(u"VXSS_LAST_SEGMENT", 76),
    // Segmentation.
    integer(u"VXSEG_INHIBITED", 32),
    integer(u"VXSEG_ALLOWED", 65),
    // Message token.
    zeros(u"VXMTOK_NONE", 16),
    // Returned length.
    integer(u"VXRL_UNDEFINED", -1),
    // Transaction-manager bridge header.
    text(u"VXKBH_STRUC_ID", "KBH "),
    integer(u"VXKBH_VERSION_1", 1),
    integer(u"VXKBH_CURRENT_VERSION", 1),
    integer(u"VXKBH_LENGTH_1", 84),
    integer(u"VXKBH_NONE", 0),
    // Authenticator of the transaction-manager bridge.
    text(u"VXIAUT_NONE", "        "),
    // Transaction instance id of the transaction-manager bridge.
    zeros(u"VXITII_NONE", 16),
    // Transaction state of the transaction-manager bridge.
    text(u"VXITS_IN_CONVERSATION", "C"),
    text(u"VXITS_NOT_IN_CONVERSATION", " "),
    // Commit mode of the transaction-manager bridge.
    text(u"VXICM_COMMIT_THEN_SEND", "0"),
    text(u"VXICM_SEND_THEN_COMMIT", "1"),
    // Security scope of the transaction-manager bridge.
    text(u"VXISS_CHECK", "C"),
    text(u"VXISS_FULL", "F"),
    // Message descriptor.
    text(u"VXMD_STRUC_ID", "MD  "),
    integer(u"VXMD_VERSION_1", 1),
    integer(u"VXMD_VERSION_2", 2),
    integer(u"VXMD_CURRENT_VERSION", 2),
    // Report options.
    integer(u"VXRO_EXCEPTION", 0x1000000),
    integer(u"VXRO_EXCEPTION_WITH_DATA", 0x3000000),
    integer(u"VXRO_EXCEPTION_WITH_FULL_DATA", 0x7000000),
    integer(u"VXRO_EXPIRATION", 0x200000),
    integer(u"VXRO_EXPIRATION_WITH_DATA", 0x600000),
    integer(u"VXRO_EXPIRATION_WITH_FULL_DATA", 0xE00000),
    integer(u"VXRO_COA", 0x100),
    integer(u"VXRO_COA_WITH_DATA", 0x300),
    integer(u"VXRO_COA_WITH_FULL_DATA", 0x700),
    integer(u"VXRO_COD", 0x800),
    integer(u"VXRO_COD_WITH_DATA", 0x1800),
    integer(u"VXRO_COD_WITH_FULL_DATA", 0x3800),
    integer(u"VXRO_PAN", 1),
    integer(u"VXRO_NAN", 2),
    integer(u"VXRO_NEW_MSG_ID", 0),
    integer(u"VXRO_PASS_MSG_ID", 0x80),
    integer(u"VXRO_COPY_MSG_ID_TO_CORREL_ID", 0),
    integer(u"VXRO_PASS_CORREL_ID", 0x40),
    integer(u"VXRO_DEAD_LETTER_Q", 0),
    integer(u"VXRO_DISCARD_MSG", 0x8000000),
    integer(u"VXRO_NONE", 0),
    integer(u"VXRO_REJECT_UNSUP_MASK", 0x101C0000),
    wide(u"VXRO_ACCEPT_UNSUP_MASK", 0xEFE000FF),
    integer(u"VXRO_ACCEPT_UNSUP_IF_XMIT_MASK", 0x0003FF00),
    // Message types.
    integer(u"VXMT_SYSTEM_FIRST", 1),
    integer(u"VXMT_REQUEST", 1),
    integer(u"VXMT_REPLY", 2),
    integer(u"VXMT_DATAGRAM", 8),
    integer(u"VXMT_REPORT", 4),
    integer(u"VXMT_SYSTEM_LAST", 65535),
    integer(u"VXMT_APPL_FIRST", 65536),
    integer(u"VXMT_APPL_LAST", 999999999),
    // Expiry interval.
    integer(u"VXEI_UNLIMITED", -1),
    // Feedback codes.
    integer(u"VXFB_NONE", 0),
    integer(u"VXFB_SYSTEM_FIRST", 1),
    integer(u"VXFB_QUIT", 256),
    integer(u"VXFB_EXPIRATION", 258),
    integer(u"VXFB_COA", 259),
    integer(u"VXFB_COD", 260),
    integer(u"VXFB_CHANNEL_COMPLETED", 262),
    integer(u"VXFB_CHANNEL_FAIL_RETRY", 263),
    integer(u"VXFB_CHANNEL_FAIL", 264),
    integer(u"VXFB_APPL_CANNOT_BE_STARTED", 265),
    integer(u"VXFB_TM_ERROR", 266),
    integer(u"VXFB_APPL_TYPE_ERROR", 267),
    integer(u"VXFB_STOPPED_BY_MSG_EXIT", 268),
    integer(u"VXFB_XMIT_Q_MSG_ERROR", 271),
    integer(u"VXFB_PAN", 275),
    integer(u"VXFB_NAN", 276),
    integer(u"VXFB_STOPPED_BY_CHAD_EXIT", 277),
    integer(u"VXFB_STOPPED_BY_PUBSUB_EXIT", 279),
    integer(u"VXFB_NOT_A_REPOSITORY_MSG", 280),
    integer(u"VXFB_DATA_LENGTH_ZERO", 291),
    integer(u"VXFB_DATA_LENGTH_NEGATIVE", 292),
    integer(u"VXFB_DATA_LENGTH_TOO_BIG", 293),
    integer(u"VXFB_BUFFER_OVERFLOW", 294),
    integer(u"VXFB_LENGTH_OFF_BY_ONE", 295),
    integer(u"VXFB_KBH_ERROR", 296),
    integer(u"VXFB_NOT_AUTHORIZED_FOR_KAZ", 298),
    integer(u"VXFB_KAZ_ERROR", 300),
    integer(u"VXFB_KAZ_FIRST", 301),
    integer(u"VXFB_KAZ_LAST", 399),
    integer(u"VXFB_TOVA_INTERNAL_ERROR", 401),
    integer(u"VXFB_TOVA_NOT_AUTHORIZED", 402),
    integer(u"VXFB_TOVA_BRIDGE_FAILURE", 403),
    integer(u"VXFB_TOVA_CORREL_ID_ERROR", 404),
    integer(u"VXFB_TOVA_CCSID_ERROR", 405),
    integer(u"VXFB_TOVA_ENCODING_ERROR", 406),
    integer(u"VXFB_TOVA_TBH_ERROR", 407),
    integer(u"VXFB_TOVA_UOW_ERROR", 408),
    integer(u"VXFB_TOVA_DATA_AREA_ERROR", 409),  // the bridge found the data area wrong
    integer(u"VXFB_TOVA_APPL_NOT_STARTED", 410),
    integer(u"VXFB_TOVA_APPL_ABENDED", 411),
    integer(u"VXFB_TOVA_DLQ_ERROR", 412),
    integer(u"VXFB_TOVA_UOW_BACKED_OUT", 413),
    integer(u"VXFB_SYSTEM_LAST", 65535),
    integer(u"VXFB_APPL_FIRST", 65536),
    integer(u"VXFB_APPL_LAST", 999999999),
    // Encodings.
    integer(u"VXENC_NATIVE", 546),
    integer(u"VXENC_INTEGER_MASK", 0x0F),
    integer(u"VXENC_DECIMAL_MASK", 0xF0),
    integer(u"VXENC_FLOAT_MASK", 0xF00),
    wide(u"VXENC_RESERVED_MASK", 0xFFFFF000),
    integer(u"VXENC_INTEGER_UNDEFINED", 0),
    integer(u"VXENC_INTEGER_NORMAL", 1),
    integer(u"VXENC_INTEGER_REVERSED", 2),
    integer(u"VXENC_DECIMAL_UNDEFINED", 0),
    integer(u"VXENC_DECIMAL_NORMAL", 16),
    integer(u"VXENC_DECIMAL_REVERSED", 32),
    integer(u"VXENC_FLOAT_UNDEFINED", 0),
    integer(u"VXENC_FLOAT_IEEE_NORMAL", 256),
};

}  // namespace

// Adds this table's rows behind whatever constants already holds and removes nothing, so a second
// call on the same list adds every row again. The unnamed second argument is ignored. Because the
// table has text rows, each call requests the host's converter once, before the first row is
// added; if that request throws, the list is unchanged. A failure at a later row leaves the
// earlier rows in the list, so a caller that needs all or nothing must restore the old size
// itself.
void ZynVxParserFactory::addOptionAndDescriptorConstants(std::vector<ConstantEntry>& constants,
                                                         void*) {
  // Passing the array itself selects the template overload, which deduces the row count from its
  // type. A row added to or removed from kRows therefore needs no change here; a plain pointer
  // would lose the count and would need it as a third argument.
  ZynVxNamedConstants::append(constants, kRows);
}
