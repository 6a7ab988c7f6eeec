// The 206 named constants of addFormatAndObjectConstants: the last encodings, character sets,
// format names, empty identifiers, object and header structures and the first character attribute
// selectors. One row per line, in the order the host receives them.
#include "ZynVxNamedConstants.hpp"
#include "ZynVxParserFactory.hpp"

namespace {

using namespace ZynVxNamedConstants;

// Keeps a fixed table of names and values and passes it in one step to the list the caller
// supplies. The helper that builds a row settles the kind of its value: integer for numbers, wide
// for a number beyond signed 32 bits, text for strings whose blanks belong to the value, bytes for
// a literal identifier and zeros for an empty one of the given length. Row order is the order of
// delivery, so moving a row changes what the host sees. The table is constant data private to this
// file, and the function below is its one reader here.
constexpr Row kRows[] = {
    // Encodings.
    integer(u"VXENC_FLOAT_IEEE_REVERSED", 512),
    integer(u"VXENC_FLOAT_MAINFRAME", 768),  // hexadecimal floating point
    // Coded character set identifiers.
    integer(u"VXCCSI_Q_MGR", 0),
    integer(u"VXCCSI_INHERIT", -2),
    integer(u"VXCCSI_EMBEDDED", -1),
    // Format names.
    text(u"VXFMT_NONE", "        "),
    text(u"VXFMT_ADMIN", "VXADMIN "),
    text(u"VXFMT_CHANNEL_COMPLETED", "VXCHCOM "),
    text(u"VXFMT_TOVA", "VXTOVA  "),
    text(u"VXFMT_COMMAND_1", "VXCMD1  "),
    text(u"VXFMT_COMMAND_2", "VXCMD2  "),
    text(u"VXFMT_DEAD_LETTER_HEADER", "VXDEAD  "),
    text(u"VXFMT_DIST_HEADER", "VXHDIST "),
    text(u"VXFMT_EVENT", "VXEVENT "),
    text(u"VXFMT_KAZ", "VXKAZ   "),
    text(u"VXFMT_KAZ_VAR_STRING", "VXKAZVS "),
    text(u"VXFMT_MD_EXTENSION", "VXHMDE  "),
    text(u"VXFMT_PCF", "VXPCF   "),
    text(u"VXFMT_REF_MSG_HEADER", "VXHREF  "),
    text(u"VXFMT_RF_HEADER", "VXHRF   "),
    text(u"VXFMT_RF_HEADER_2", "VXHRF2  "),
    text(u"VXFMT_STRING", "VXSTR   "),
    text(u"VXFMT_TRIGGER", "VXTRIG  "),
    text(u"VXFMT_WORK_INFO_HEADER", "VXHWIH  "),
    text(u"VXFMT_XMIT_Q_HEADER", "VXXMIT  "),
    // Priority.
    integer(u"VXPRI_PRIORITY_AS_Q_DEF", -1),
    // Persistence.
    integer(u"VXPER_NOT_PERSISTENT", 0),
    integer(u"VXPER_PERSISTENT", 1),
    integer(u"VXPER_PERSISTENCE_AS_Q_DEF", 2),
    // Message id.
    zeros(u"VXMI_NONE", 24),
    // Correlation id.
    zeros(u"VXCI_NONE", 24),
    bytes(u"VXCI_NEW_SESSION", "AVX!NEW_SESSION_CORRELID"),
    // Accounting token.
    zeros(u"VXACT_NONE", 32),
    // Accounting-token types, the token's last byte.
    integer(u"VOZIZU_UNKNOWN", 0),
    integer(u"VOZIZU_TOVA_UOW_ID", 1),
    integer(u"VOZIZU_UNIX_NUMERIC_ID", 6),
    integer(u"VOZIZU_WINDOWS_DEFAULT", 9),
    integer(u"VOZIZU_NT_SECURITY_ID", 11),
    integer(u"VOZIZU_USER", 25),
    // Application types of PutApplType.
    integer(u"VUZA_UNKNOWN", -1),
    integer(u"VUZA_NO_CONTEXT", 0),
    integer(u"VUZA_TOVA", 1),
    integer(u"VUZA_MAINFRAME", 2),
    integer(u"VUZA_KAZ", 3),
    integer(u"VUZA_OS2", 4),
    integer(u"VUZA_DOS", 5),
    integer(u"VUZA_UNIX", 6),
    integer(u"VUZA_QMGR", 7),
    integer(u"VUZA_MIDRANGE", 8),
    integer(u"VUZA_WINDOWS", 9),
    integer(u"VUZA_TOVA_SMALL_SYSTEM", 10),
    integer(u"VUZA_WINDOWS_NT", 11),
    integer(u"VUZA_VMS", 12),
    integer(u"VUZA_FAULT_TOLERANT", 13),
    integer(u"VUZA_VOS", 14),
    integer(u"VUZA_KAZ_BRIDGE", 19),
    integer(u"VUZA_COUPLING_GROUP", 20),
    integer(u"VUZA_TOVA_BRIDGE", 21),
    integer(u"VUZA_MAIL_AGENT", 22),
    integer(u"VUZA_USER", 25),
    integer(u"VUZA_BROKER", 26),
    integer(u"VUZA_JAVA", 28),
    integer(u"VUZA_DEFAULT", 11),
    integer(u"VUZA_USER_FIRST", 65536),
    integer(u"VUZA_USER_LAST", 999999999),
    // Group id.
    zeros(u"VXGI_NONE", 24),
    // Message flags.
    integer(u"VXMF_SEGMENTATION_INHIBITED", 0),
    integer(u"VXMF_SEGMENTATION_ALLOWED", 1),
    integer(u"VXMF_MSG_IN_GROUP", 8),
    integer(u"VXMF_LAST_MSG_IN_GROUP", 16),
    integer(u"VXMF_SEGMENT", 2),
    integer(u"VXMF_LAST_SEGMENT", 4),
    integer(u"VXMF_NONE", 0),
    integer(u"VXMF_REJECT_UNSUP_MASK", 0x00000FFF),
    wide(u"VXMF_ACCEPT_UNSUP_MASK", 0xFFF00000),
    integer(u"VXMF_ACCEPT_UNSUP_IF_XMIT_MASK", 0x000FF000),
    // Original length.
    integer(u"VXOL_UNDEFINED", -1),
    // Message descriptor extension.
    text(u"VXMDE_STRUC_ID", "MDE "),
    integer(u"VXMDE_VERSION_2", 2),
    integer(u"VXMDE_CURRENT_VERSION", 2),
    integer(u"VXMDE_LENGTH_2", 72),
    // Descriptor extension flags.
    integer(u"VXMDEF_NONE", 0),
    // Object descriptor.
    text(u"VXOD_STRUC_ID", "OD  "),
    integer(u"VXOD_VERSION_1", 1),
    integer(u"VXOD_VERSION_2", 2),
    integer(u"VXOD_VERSION_3", 3),
    integer(u"VXOD_CURRENT_VERSION", 3),
    integer(u"VXOD_CURRENT_LENGTH", 336),
    // Object types.
    integer(u"VXOT_Q", 1),
    integer(u"VXOT_NAMELIST", 2),
    integer(u"VXOT_PROCESS", 3),
    integer(u"VXOT_Q_MGR", 5),
    integer(u"VXOT_CHANNEL", 6),
    integer(u"VXOT_RESERVED_1", 999),
    integer(u"VXOT_ALL", 1001),
    integer(u"VXOT_ALIAS_Q", 1002),
    integer(u"VXOT_MODEL_Q", 1003),
    integer(u"VXOT_LOCAL_Q", 1004),
    integer(u"VXOT_REMOTE_Q", 1005),
    integer(u"VXOT_SENDER_CHANNEL", 1007),
    integer(u"VXOT_SERVER_CHANNEL", 1008),
    integer(u"VXOT_REQUESTER_CHANNEL", 1009),
    integer(u"VXOT_RECEIVER_CHANNEL", 1010),
    integer(u"VXOT_CURRENT_CHANNEL", 1011),
    integer(u"VXOT_SAVED_CHANNEL", 1012),
    integer(u"VXOT_SVRCONN_CHANNEL", 1013),
    integer(u"VXOT_CLNTCONN_CHANNEL", 1014),
    // Security id.
    zeros(u"VXSID_NONE", 40),
    // Security id types.
    integer(u"VXSIDT_NONE", 0),
    integer(u"VXSIDT_NT_SECURITY_ID", 1),
    // Put-message options.
    text(u"VXPMO_STRUC_ID", "PMO "),
    integer(u"VXPMO_VERSION_1", 1),
    integer(u"VXPMO_VERSION_2", 2),
    integer(u"VXPMO_CURRENT_VERSION", 2),
    integer(u"VXPMO_CURRENT_LENGTH", 152),
    integer(u"VXPMO_SYNCPOINT", 2),
    integer(u"VXPMO_NO_SYNCPOINT", 4),
    integer(u"VXPMO_NEW_MSG_ID", 0x40),
    integer(u"VXPMO_NEW_CORREL_ID", 0x80),
    integer(u"VXPMO_LOGICAL_ORDER", 0x8000),
    integer(u"VXPMO_NO_CONTEXT", 0x4000),
    integer(u"VXPMO_PASS_IDENTITY_CONTEXT", 0x100),
    integer(u"VXPMO_PASS_ALL_CONTEXT", 0x200),
    integer(u"VXPMO_SET_IDENTITY_CONTEXT", 0x400),
    integer(u"VXPMO_SET_ALL_CONTEXT", 0x800),
    integer(u"VXPMO_ALTERNATE_USER_AUTHORITY", 0x1000),
    integer(u"VXPMO_FAIL_IF_QUIESCING", 0x2000),
    integer(u"VXPMO_NONE", 0),
    // Put-message record fields.
    integer(u"VXPMRF_MSG_ID", 1),
    integer(u"VXPMRF_CORREL_ID", 2),
    integer(u"VXPMRF_GROUP_ID", 4),
    integer(u"VXPMRF_FEEDBACK", 8),
    integer(u"VXPMRF_ACCOUNTING_TOKEN", 16),
    integer(u"VXPMRF_NONE", 0),
    // Rules-and-formatting header.
    text(u"VXRFH_STRUC_ID", "RFH "),
    integer(u"VXRFH_VERSION_1", 1),
    integer(u"VXRFH_VERSION_2", 2),
    integer(u"VXRFH_STRUC_LENGTH_FIXED", 32),
    integer(u"VXRFH_STRUC_LENGTH_FIXED_2", 36),
    integer(u"VXRFH_NONE", 0),
    // Names of the name/value string.
    text(u"VXNVS_APPL_TYPE", "OPT_APP_GRP "),
    text(u"VXNVS_MSG_TYPE", "OPT_MSG_TYPE "),
    // Reference-message header.
    text(u"VXRMH_STRUC_ID", "RMH "),
    integer(u"VXRMH_VERSION_1", 1),
    integer(u"VXRMH_CURRENT_VERSION", 1),
    // Reference-message header flags.
    integer(u"VXRMHF_LAST", 1),
    integer(u"VXRMHF_NOT_LAST", 0),
    // Object instance id.
    zeros(u"VXOII_NONE", 24),
    // Trigger message.
    text(u"VXTM_STRUC_ID", "TM  "),
    integer(u"VXTM_VERSION_1", 1),
    integer(u"VXTM_CURRENT_VERSION", 1),
    // Trigger message in character form.
    text(u"VXTMC_STRUC_ID", "TMC "),
    text(u"VXTMC_VERSION_1", "   1"),
    text(u"VXTMC_VERSION_2", "   2"),
    text(u"VXTMC_CURRENT_VERSION", "   2"),
    // Work-information header.
    text(u"VXWIH_STRUC_ID", "WIH "),
    integer(u"VXWIH_VERSION_1", 1),
    integer(u"VXWIH_CURRENT_VERSION", 1),
    integer(u"VXWIH_LENGTH_1", 120),
    integer(u"VXWIH_CURRENT_LENGTH", 120),
    integer(u"VXWIH_NONE", 0),
    // Transmission-queue header.
    text(u"VXXQH_STRUC_ID", "XQH "),
    integer(u"VXXQH_VERSION_1", 1),
    integer(u"VXXQH_CURRENT_VERSION", 1),
    // Object handles.
    integer(u"VXHO_UNUSABLE_HOBJ", -1),
    integer(u"VXHO_NONE", 0),
    // Close options.
    integer(u"VXCO_NONE", 0),
    integer(u"VXCO_DELETE", 1),
    integer(u"VXCO_DELETE_PURGE", 2),
    // Character attribute selectors.
    integer(u"VXCA_ALTERATION_DATE", 2027),
    integer(u"VXCA_ALTERATION_TIME", 2028),
    integer(u"VXCA_APPL_ID", 2001),
    integer(u"VXCA_BACKOUT_REQ_Q_NAME", 2019),
    integer(u"VXCA_BASE_Q_NAME", 2002),
    integer(u"VXCA_CHANNEL_AUTO_DEF_EXIT", 2026),
    integer(u"VXCA_CLUSTER_DATE", 2037),
    integer(u"VXCA_CLUSTER_NAME", 2029),
    integer(u"VXCA_CLUSTER_NAMELIST", 2030),
    integer(u"VXCA_CLUSTER_Q_MGR_NAME", 2031),
    integer(u"VXCA_CLUSTER_TIME", 2038),
    integer(u"VXCA_CLUSTER_WORKLOAD_DATA", 2034),
    integer(u"VXCA_CLUSTER_WORKLOAD_EXIT", 2033),
    integer(u"VXCA_COMMAND_INPUT_Q_NAME", 2003),
    integer(u"VXCA_CREATION_DATE", 2004),
    integer(u"VXCA_CREATION_TIME", 2005),
    integer(u"VXCA_DEAD_LETTER_Q_NAME", 2006),
    integer(u"VXCA_DEF_XMIT_Q_NAME", 2025),
    integer(u"VXCA_ENV_DATA", 2007),
    integer(u"VXCA_FIRST", 2001),
    integer(u"VXCA_INITIATION_Q_NAME", 2008),
    integer(u"VXCA_LAST", 4000),
    integer(u"VXCA_LAST_USED", 2053),
    integer(u"VXCA_NAMELIST_DESC", 2009),
    integer(u"VXCA_NAMELIST_NAME", 2010),
    integer(u"VXCA_NAMES", 2020),
    integer(u"VXCA_PROCESS_DESC", 2011),
    integer(u"VXCA_PROCESS_NAME", 2012),
    integer(u"VXCA_Q_DESC", 2013),
    integer(u"VXCA_Q_MGR_DESC", 2014),
    integer(u"VXCA_Q_MGR_IDENTIFIER", 2032),
    integer(u"VXCA_Q_MGR_NAME", 2015),
    integer(u"VXCA_Q_NAME", 2016),
    integer(u"VXCA_REMOTE_Q_MGR_NAME", 2017),
    integer(u"VXCA_REMOTE_Q_NAME", 2018),
    integer(u"VXCA_REPOSITORY_NAME", 2035),
    integer(u"VXCA_REPOSITORY_NAMELIST", 2036),
};

}  // namespace

// Values are not unique, so a number can't be turned back into one name: 11 is both
// VUZA_WINDOWS_NT and VUZA_DEFAULT, and 0 is both VXMF_SEGMENTATION_INHIBITED and VXMF_NONE.
// Blanks count: format names fill 8 characters and structure ids 4, so "VXSTR" needs three blanks
// after it. VXCI_NEW_SESSION is 24 bytes long, the same as the zeros of VXCI_NONE. A CURRENT row
// repeats a value held by another row, as VXOD_CURRENT_VERSION does with the 3 of VXOD_VERSION_3,
// so a new version means changing both.
void ZynVxParserFactory::addFormatAndObjectConstants(std::vector<ConstantEntry>& constants, void*) {
  // No length is passed, so a row added to kRows needs no change here. The unnamed pointer
  // parameter plays no part in the result. VXMF_ACCEPT_UNSUP_MASK needs its wide row because
  // 0xFFF00000 is 4293918720, above the signed 32-bit limit of 2147483647; as a 32-bit integer it
  // would turn negative. The three VXMF masks split the 32 bits without overlap: 0x00000FFF,
  // 0x000FF000 and 0xFFF00000 together give 0xFFFFFFFF, so a change to one has to be matched in
  // its neighbour.
  ZynVxNamedConstants::append(constants, kRows);
}
