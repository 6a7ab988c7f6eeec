// The named-constant tables as the host receives them: checked against what is stated about
// them (counts, places, values of particular rows, gaps), not against a copy of the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "LibrarySupport.hpp"
#include "VxApi.hpp"
#include "ZynVxParserFactory.hpp"

namespace {

using Builder = void (ZynVxParserFactory::*)(std::vector<ConstantEntry>&, void*);
using Rows = std::vector<ConstantEntry>;

// The cast has no run-time check, so what the entry point returns must really be a
// ZynVxParserFactory. Nothing here deletes it, and the builders are called on it directly, without
// going through the registry.
ZynVxParserFactory& factory() {
  return *static_cast<ZynVxParserFactory*>(woxGetVXParserFactory());
}

// A run of one family's rows within a builder; a null prefix is a family whose name is ours.
struct FamilyRun {
  // With a null prefix the run test still requires one shared family across the run, different
  // from the run before it, so a wrong count is caught even though the spelling is left open.
  const char* prefix;
  // Counts rows inside one builder only. VXENC_, for example, is entered as 13 in the first
  // builder and 2 in the second, although the report shows those 15 rows side by side.
  std::size_t rows;
};

// What is stated about one builder. The three kind counts must add up to rows, and so must the
// lengths in runs; the tests check both sums, so a slip in this table fails as well as a slip in
// the builder.
struct BuilderCase {
  // Goes into SCOPED_TRACE, so that a failure inside a loop over the builders says which one it
  // belongs to.
  const char* name;
  // A pointer to member lets one loop call each builder alone; it is applied to the factory object
  // in rowsOf.
  Builder add;
  std::size_t rows, integers, characters, blobs;
  const char16_t* first;
  const char16_t* last;
  std::vector<FamilyRun> runs;
};

// The order of the entries matters: the report test walks them with a running place, so they must
// stand in the order in which the report calls the builders. Adding one integer row to a builder
// means raising its rows, integers and run length here, then the totals 1511, 1487 and 1409, and
// each later number in the table of places. The seven row counts are 226, 206, 247, 248, 228, 250
// and 82, which make 1487.
const BuilderCase kBuilders[] = {
    {"addOptionAndDescriptorConstants",
     &ZynVxParserFactory::addOptionAndDescriptorConstants,
     226,
     197,
     26,
     3,
     u"VXBO_STRUC_ID",
     u"VXENC_FLOAT_IEEE_NORMAL",
     {{"VXBO_", 4},   {"VXTBH_", 8},   {"VXCRC_", 10},  {"VXCUOWC_", 7}, {"VXCGWI_", 1},
      {"VXCLT_", 2},  {"VXCODL_", 1},  {"VXCADSD_", 4}, {"VXCCT_", 2},   {"VXCTES_", 4},
      {"VXCFAC_", 1}, {"VXCFUNC_", 7}, {"VXCSC_", 4},   {"VXCNO_", 7},   {"VXDH_", 3},
      {"VXDHF_", 2},  {"VXDLH_", 3},   {"VXGMO_", 26},  {"VXWI_", 1},    {"VXEC_", 5},
      {"VXMO_", 6},   {"VXGS_", 3},    {"VXSS_", 3},    {"VXSEG_", 2},   {"VXMTOK_", 1},
      {"VXRL_", 1},   {"VXKBH_", 5},   {"VXIAUT_", 1},  {"VXITII_", 1},  {"VXITS_", 2},
      {"VXICM_", 2},  {"VXISS_", 2},   {"VXMD_", 4},    {"VXRO_", 24},   {"VXMT_", 8},
      {"VXEI_", 1},   {"VXFB_", 45},   {"VXENC_", 13}}},
    {"addFormatAndObjectConstants",
     &ZynVxParserFactory::addFormatAndObjectConstants,
     206,
     165,
     34,
     7,
     u"VXENC_FLOAT_IEEE_REVERSED",
     u"VXCA_REPOSITORY_NAMELIST",
     {{"VXENC_", 2},  {"VXCCSI_", 3}, {"VXFMT_", 20}, {"VXPRI_", 1}, {"VXPER_", 3}, {"VXMI_", 1},
      {"VXCI_", 2},   {"VXACT_", 1},  {nullptr, 6},   {nullptr, 26}, {"VXGI_", 1},  {"VXMF_", 10},
      {"VXOL_", 1},   {"VXMDE_", 4},  {"VXMDEF_", 1}, {"VXOD_", 6},  {"VXOT_", 19}, {"VXSID_", 1},
      {"VXSIDT_", 2}, {"VXPMO_", 18}, {"VXPMRF_", 6}, {"VXRFH_", 6}, {"VXNVS_", 2}, {"VXRMH_", 3},
      {"VXRMHF_", 2}, {"VXOII_", 1},  {"VXTM_", 3},   {"VXTMC_", 4}, {"VXWIH_", 6}, {"VXXQH_", 3},
      {"VXHO_", 2},   {"VXCO_", 3},   {"VXCA_", 37}}},
    {"addAttributeSelectorConstants",
     &ZynVxParserFactory::addAttributeSelectorConstants,
     247,
     247,
     0,
     0,
     u"VXCA_STORAGE_CLASS",
     u"VXRC_NOT_OPEN_FOR_SET_ALL",
     {{"VXCA_", 5},
      {"VXIA_", 62},
      {"VXIAV_", 2},
      {"VXOO_", 18},
      {"VXHC_", 2},
      {"VX_", 72},
      {"VXCC_", 4},
      {"VXRC_", 82}}},
    {"addReasonCodeConstants",
     &ZynVxParserFactory::addReasonCodeConstants,
     248,
     248,
     0,
     0,
     u"VXRC_NOT_OPEN_FOR_SET_IDENT",
     u"VXNC_MAX_NAMELIST_NAME_COUNT",
     {{"VXRC_", 208},
      {"VXQT_", 5},
      {"VXCQT_", 4},
      {"VXQT_", 1},
      {"VXQDT_", 3},
      {"VXQA_", 8},
      {"VXMDS_", 2},
      {"VXTC_", 2},
      {"VXTT_", 4},
      {"VXUS_", 2},
      {"VXDL_", 2},
      {"VXIT_", 4},
      {"VXBND_", 2},
      {"VXNC_", 1}}},
    {"addCommandConstants",
     &ZynVxParserFactory::addCommandConstants,
     228,
     228,
     0,
     0,
     u"VXCMDL_LEVEL_1",
     u"VXRCCF_PUT_AUTH_WRONG_TYPE",
     {{"VXCMDL_", 14},
      {nullptr, 10},
      {"VXSP_", 2},
      {"VXCHAD_", 2},
      {"VXCFH_", 3},
      {"VXCMD_", 55},
      {"VXCFC_", 2},
      {"VXRCCF_", 140}}},
    {"addCommandParameterConstants",
     &ZynVxParserFactory::addCommandParameterConstants,
     250,
     250,
     0,
     0,
     u"VXRCCF_MISSING_CONN_NAME",
     u"VXRQ_CLOSE_NOT_AUTHORIZED",
     {{"VXRCCF_", 28}, {"VXCFIL_", 1},  {"VXCFIN_", 1},  {"VXCFSL_", 1},  {"VXCFST_", 1},
      {"VXCFT_", 8},   {"VXIACF_", 44}, {"VXIACH_", 47}, {"VXCACF_", 43}, {"VXCACH_", 31},
      {"VXACT_", 1},   {"VXBT_", 1},    {"VXCHIDS_", 2}, {"VXCHS_", 10},  {"VXCHSR_", 2},
      {"VXCHTAB_", 2}, {"VXET_", 1},    {"VXEVR_", 2},   {"VXFC_", 2},    {"VXIDO_", 2},
      {"VXMCAS_", 2},  {"VXPO_", 2},    {"VXQMDT_", 4},  {"VXQMT_", 2},   {"VXQO_", 2},
      {"VXQSIE_", 3},  {"VXRP_", 2},    {"VXRQ_", 3}}},
    {"addPublishAndSapLinkConstants",
     &ZynVxParserFactory::addPublishAndSapLinkConstants,
     82,
     74,
     8,
     0,
     u"VXRQ_CMD_NOT_AUTHORIZED",
     u"SVXEXIT_OUTPUT_IDENTIFIER",
     {{"VXRQ_", 9},
      {"VXSCO_", 2},
      {"VXSUS_", 2},
      {"VXDELO_", 2},
      {"VXPUBO_", 6},
      {"VXREGO_", 10},
      {"VXUA_", 2},
      {"VXFMT_", 1},
      {"SVX_", 17},
      {"VXSAPH_", 3},
      {"SVX_", 3},
      {"SVXRC_", 17},
      {"SVXEXIT_", 8}}},
};

// Starts from a fresh list on each call, so index 0 is the builder's own first row whatever stands
// before its block in a full report.
Rows rowsOf(Builder add) {
  Rows rows;
  (factory().*add)(rows, nullptr);
  return rows;
}

// Gives the full 1511 rows, including the 24 that the factory lists ahead of the builders' blocks.
// Places counted in a report are therefore 24 higher than places counted in tableRows.
Rows report() {
  Rows rows;
  factory().reportAllConstants(rows, nullptr);
  return rows;
}

// The builders' rows only, as the report lists them.
Rows tableRows() {
  Rows rows = report();
  // Drops the factory's 24 leading rows, leaving 1487. The erase needs a list of at least 24 rows,
  // and if the factory's own share changes, this number and the starting place in the block test
  // must change together.
  rows.erase(rows.begin(), rows.begin() + 24);
  return rows;
}

std::string nameOf(const ConstantEntry& row) {
  return row.name().toUtf8();
}

// Cuts just after the first underscore: VXCA_USER_LIST gives VXCA_, and VX_CONN_NAME_LENGTH gives
// VX_, so a longer prefix is not mistaken for a shorter one that begins it. Without an underscore,
// find returns npos, adding 1 wraps to 0, and the family is empty.
std::string familyOf(const std::string& name) {
  return name.substr(0, name.find('_') + 1);
}

// Name to value over the builders' rows.
std::map<std::string, ZynValue> byName() {
  std::map<std::string, ZynValue> values;
  // The list returned by tableRows lives until the loop ends, so the row references stay good.
  // emplace keeps the first row of a repeated name and drops the later one silently; the test on
  // different names is what rules out such a repeat.
  for (const ConstantEntry& row : tableRows()) values.emplace(nameOf(row), row.value());
  return values;
}

// Trailing blanks in the literal are part of the expected value: "BO  " is four characters and
// does not stand for "BO".
ZynValue text(const char* characters) {
  return ZynValue(ZynString::fromUtf8(characters));
}
// Builds a byte-array value, not a number, so the length counts in a comparison: 24 zero bytes
// differ from 32.
ZynValue zeros(std::size_t count) {
  return ZynValue(std::vector<std::uint8_t>(count, 0));
}

// Ties the two ways of getting rows together. Each builder is run alone and its block is compared,
// by name and value, with the stretch of the report where it should lie; this is what lets the
// other tests look at builders singly or at the whole report.
TEST(ZynVxNamedConstants, AReportOnAnEmptyListHoldsTheFactorysRowsThenEachBuildersBlockInOrder) {
  const Rows all = report();
  ASSERT_EQ(all.size(), 1511u);
  // Zero-based index of the first builder row, just past the factory's 24. It moves on by a block
  // at a time: 24, then 250 after the first builder, then 456 after the second.
  std::size_t place = 24;
  for (const BuilderCase& builder : kBuilders) {
    SCOPED_TRACE(builder.name);
    const Rows block = rowsOf(builder.add);
    ASSERT_EQ(block.size(), builder.rows);
    // Must come before the inner loop, which indexes the report without a bounds check. An ASSERT
    // leaves the whole test, so the remaining builders are not compared once it fails.
    ASSERT_LE(place + block.size(), all.size());
    for (std::size_t i = 0; i < block.size(); ++i) {
      // The message adds 1 because places are stated counting from 1, as in the table of places
      // further down, while the vector counts from 0.
      EXPECT_EQ(all[place + i].name(), block[i].name()) << "place " << place + i + 1;
      EXPECT_EQ(all[place + i].value(), block[i].value()) << nameOf(block[i]);
    }
    place += block.size();
  }
  // The blocks must use up the report exactly, 24 + 1487 = 1511, so rows after the last builder's
  // block would be noticed.
  EXPECT_EQ(place, 1511u);
}

TEST(ZynVxNamedConstants, EachBuilderHasItsCountsOfKindsAndItsFirstAndLastRow) {
  std::size_t integers = 0, characters = 0, blobs = 0;
  for (const BuilderCase& builder : kBuilders) {
    SCOPED_TRACE(builder.name);
    const Rows rows = rowsOf(builder.add);
    ASSERT_EQ(rows.size(), builder.rows);
    // Indexing a missing kind creates a count of 0, so a builder without characters or byte arrays
    // compares equal to its stated 0.
    std::map<ZynValue::Kind, std::size_t> kinds;
    for (const ConstantEntry& row : rows) {
      EXPECT_TRUE(row.value().isValid()) << nameOf(row);
      ++kinds[row.value().kind()];
    }
    EXPECT_EQ(kinds[ZynValue::Integer], builder.integers);
    EXPECT_EQ(kinds[ZynValue::Character], builder.characters);
    EXPECT_EQ(kinds[ZynValue::ByteArray], builder.blobs);
    // Checks the stated numbers against each other. For the first builder 197 + 26 + 3 is 226,
    // which leaves no room for a row of a fourth kind.
    EXPECT_EQ(builder.integers + builder.characters + builder.blobs, rows.size());
    // front and back need a list that is not empty. The size assertion above ensures it, since
    // each builder is stated to have rows.
    EXPECT_EQ(rows.front().name(), ZynString(builder.first));
    EXPECT_EQ(rows.back().name(), ZynString(builder.last));
    integers += builder.integers;
    characters += builder.characters;
    blobs += builder.blobs;
  }
  // The integer total is 1409. With 68 character values and 10 byte arrays it makes 1487, the
  // number of rows the builders give together.
  EXPECT_EQ(integers, 1399u + 7u + 3u);
  EXPECT_EQ(characters, 68u);
  EXPECT_EQ(blobs, 10u);
}

// Walks a builder's rows with the stated runs laid end to end. Rows within a run must share a
// family and neighbouring runs must differ, so each run's start and end are both fixed: moving one
// row from a family to its neighbour fails even though the builder's total is unchanged.
TEST(ZynVxNamedConstants, EveryRunOfAFamilyHasItsStatedNumberOfRows) {
  for (const BuilderCase& builder : kBuilders) {
    SCOPED_TRACE(builder.name);
    const Rows rows = rowsOf(builder.add);
    std::size_t at = 0;
    // Reset for each builder, so a family that continues across a boundary, such as VXCA_ with 37
    // rows and then 5, is accepted as the first run of the next builder.
    std::string previous;
    for (const FamilyRun& run : builder.runs) {
      ASSERT_LT(at, rows.size());
      // Taken from the run's first row and not from the table, because a run with a null prefix
      // has no stated spelling to compare with.
      const std::string family = familyOf(nameOf(rows[at]));
      if (run.prefix) {
        EXPECT_EQ(family, run.prefix) << "at row " << at + 1;
      }
      // Catches a run stated too short: the rows left over would begin the next run with the same
      // family as the one before.
      EXPECT_NE(family, previous) << "at row " << at + 1;
      // at() throws when a run is stated longer than the rows that are left, so the test fails
      // without reading past the end of the list.
      for (std::size_t i = 0; i < run.rows; ++i)
        ASSERT_EQ(familyOf(nameOf(rows.at(at + i))), family) << nameOf(rows.at(at + i));
      at += run.rows;
      previous = family;
    }
    // Rows left after the last stated run show up here, since the loop above looks only as far as
    // the runs reach.
    EXPECT_EQ(at, rows.size());
  }
}

TEST(ZynVxNamedConstants, TheStatedPlacesOfAReportHoldTheirRows) {
  const Rows all = report();
  // Places count from 1 in the full report. Most entries are the two sides of a boundary between
  // builders: the first block begins at 25 and ends at 24 + 226 = 250, the second begins at 251
  // and ends at 250 + 206 = 456.
  const struct {
    std::size_t place;
    const char16_t* name;
  } places[] = {
      {25, u"VXBO_STRUC_ID"},
      {250, u"VXENC_FLOAT_IEEE_NORMAL"},
      {251, u"VXENC_FLOAT_IEEE_REVERSED"},
      {456, u"VXCA_REPOSITORY_NAMELIST"},
      {457, u"VXCA_STORAGE_CLASS"},
      {703, u"VXRC_NOT_OPEN_FOR_SET_ALL"},
      {704, u"VXRC_NOT_OPEN_FOR_SET_IDENT"},
      {1179, u"VXRCCF_PUT_AUTH_WRONG_TYPE"},
      {1180, u"VXRCCF_MISSING_CONN_NAME"},
      {1429, u"VXRQ_CLOSE_NOT_AUTHORIZED"},
      {1430, u"VXRQ_CMD_NOT_AUTHORIZED"},
      {1511, u"SVXEXIT_OUTPUT_IDENTIFIER"},
  };
  ASSERT_EQ(all.size(), 1511u);
  for (const auto& p : places) EXPECT_EQ(all[p.place - 1].name(), ZynString(p.name)) << p.place;
  // The twelve reason qualifiers stand together across builders 6 and 7, holding 1 to 12.
  for (std::size_t i = 0; i < 12; ++i) {
    // Index 1426 is place 1427. The first three rows, values 1 to 3, close the sixth builder at
    // place 1429; the other nine, values 4 to 12, open the seventh at 1430.
    EXPECT_EQ(familyOf(nameOf(all[1426 + i])), "VXRQ_");
    EXPECT_EQ(all[1426 + i].value(), ZynValue(static_cast<int>(i + 1)));
  }
}

// Spot checks by name, independent of order. They lean towards rows that are easy to get wrong:
// blank-padded text, two names with one value such as VXIACF_ERROR_ID and VXIACF_ERROR_IDENTIFIER
// at 1013, negative numbers, and masks too large for a signed 32-bit integer.
TEST(ZynVxNamedConstants, TheValuesStatedForParticularRowsHold) {
  const std::map<std::string, ZynValue> values = byName();
  // Twenty-four bytes, the same length as the zero value expected for VXCI_NONE. It is compared as
  // a byte array, not as text.
  const std::vector<std::uint8_t> newSession = {'A', 'V', 'X', '!', 'N', 'E', 'W', '_',
                                                'S', 'E', 'S', 'S', 'I', 'O', 'N', '_',
                                                'C', 'O', 'R', 'R', 'E', 'L', 'I', 'D'};
  const struct {
    const char* name;
    // Holds the kind as well as the content. VXGS_MSG_IN_GROUP is expected as the integer 71,
    // while VXITS_IN_CONVERSATION is expected as the text "C". The LL on the three big masks keeps
    // them positive 64-bit numbers.
    ZynValue value;
  } stated[] = {
      // Builders 1 and 2.
      {"VXBO_STRUC_ID", text("BO  ")},
      {"VXCNO_CURRENT_VERSION", ZynValue(4)},
      {"VXTMC_VERSION_1", text("   1")},
      {"VXTMC_CURRENT_VERSION", text("   2")},
      {"VXGS_MSG_IN_GROUP", ZynValue(71)},
      {"VXSS_SEGMENT", ZynValue(83)},
      {"VXSEG_ALLOWED", ZynValue(65)},
      {"VXITS_IN_CONVERSATION", text("C")},
      {"VXITS_NOT_IN_CONVERSATION", text(" ")},
      {"VXICM_SEND_THEN_COMMIT", text("1")},
      {"VXCFUNC_NONE", text("    ")},
      {"VXIAUT_NONE", text("        ")},
      {"VXFMT_NONE", text("        ")},
      {"VXFMT_STRING", text("VXSTR   ")},
      {"VXFMT_RF_HEADER_2", text("VXHRF2  ")},
      {"VXNVS_APPL_TYPE", text("OPT_APP_GRP ")},
      {"VXNVS_MSG_TYPE", text("OPT_MSG_TYPE ")},
      {"VXCI_NEW_SESSION", ZynValue(newSession)},
      {"VXCI_NONE", zeros(24)},
      {"VXMI_NONE", zeros(24)},
      {"VXACT_NONE", zeros(32)},
      {"VXSID_NONE", zeros(40)},
      {"VXCFAC_NONE", zeros(8)},
      {"VXRO_ACCEPT_UNSUP_MASK", ZynValue(4024434943LL)},
      {"VXENC_RESERVED_MASK", ZynValue(4294963200LL)},
      {"VXMF_ACCEPT_UNSUP_MASK", ZynValue(4293918720LL)},
      {"VXRO_REJECT_UNSUP_MASK", ZynValue(270270464)},
      {"VXMF_REJECT_UNSUP_MASK", ZynValue(4095)},
      {"VXENC_FLOAT_IEEE_REVERSED", ZynValue(512)},
      {"VXENC_NATIVE", ZynValue(546)},
      {"VXMT_APPL_LAST", ZynValue(999999999)},
      {"VXCGWI_DEFAULT", ZynValue(-2)},
      // Builder 3.
      {"VXCA_STORAGE_CLASS", ZynValue(2022)},
      {"VXCA_USER_LIST", ZynValue(4000)},
      {"VX_MSG_HEADER_LENGTH", ZynValue(4000)},
      {"VXIA_APPL_TYPE", ZynValue(1)},
      {"VXIA_FIRST", ZynValue(1)},
      {"VXIA_LAST", ZynValue(2000)},
      {"VXIA_USER_LIST", ZynValue(2000)},
      {"VXIA_LAST_USED", ZynValue(66)},
      {"VXOO_BIND_AS_Q_DEF", ZynValue(0)},
      {"VXOO_RESOLVE_NAMES", ZynValue(0x10000)},
      {"VXIAV_NOT_APPLICABLE", ZynValue(-1)},
      {"VXHC_UNUSABLE_HCONN", ZynValue(-1)},
      {"VXCC_UNKNOWN", ZynValue(-1)},
      {"VX_CONN_NAME_LENGTH", ZynValue(264)},
      {"VX_TOTAL_EXIT_DATA_LENGTH", ZynValue(999)},
      {"VX_TOTAL_EXIT_NAME_LENGTH", ZynValue(999)},
      {"VXRC_NOT_OPEN_FOR_SET_ALL", ZynValue(2095)},
      {"VXRC_SYNCPOINT_LIMIT_REACHED", ZynValue(2024)},
      {"VXRC_INT_ATTR_COUNT_TOO_SMALL", ZynValue(2022)},
      {"VXRC_MAX_CONNS_LIMIT_REACHED", ZynValue(2025)},
      {"VXRC_TRIGGER_MSG_PRIORITY_ERR", ZynValue(2077)},
      {"VXRC_NOT_OPEN_FOR_PASS_ALL", ZynValue(2093)},
      {"VXRC_NOT_OPEN_FOR_PASS_IDENT", ZynValue(2094)},
      // Builders 4 and 5.
      {"VXRC_NOT_OPEN_FOR_SET_IDENT", ZynValue(2096)},
      {"VXRC_TRUNCATED", ZynValue(2120)},
      {"VXRC_CONVERTED_MSG_TOO_BIG", ZynValue(2120)},
      {"VXRC_RFH_PARM_MISSING", ZynValue(2339)},
      {"VXRC_APPL_FIRST", ZynValue(900)},
      {"VXRC_APPL_LAST", ZynValue(999)},
      {"VXQT_ALL", ZynValue(1001)},
      {"VXCMDL_LEVEL_1", ZynValue(100)},
      {"VXCMDL_LEVEL_510", ZynValue(510)},
      {"VXCFH_STRUC_LENGTH", ZynValue(36)},
      {"VXCMD_RESET_CLUSTER", ZynValue(74)},
      {"VXCMD_NONE", ZynValue(0)},
      {"VXRCCF_PUT_AUTH_WRONG_TYPE", ZynValue(4059)},
      // Builders 6 and 7.
      {"VXRCCF_MISSING_CONN_NAME", ZynValue(4061)},
      {"VXRCCF_NET_PRIORITY_WRONG_TYPE", ZynValue(4089)},
      {"VXCFIN_STRUC_LENGTH", ZynValue(16)},
      {"VXCFST_STRUC_LENGTH_FIXED", ZynValue(20)},
      {"VXCFIL_STRUC_LENGTH_FIXED", ZynValue(16)},
      {"VXCFSL_STRUC_LENGTH_FIXED", ZynValue(24)},
      {"VXIACF_FIRST", ZynValue(1001)},
      {"VXIACF_Q_MGR_ATTRS", ZynValue(1001)},
      {"VXIACF_ERROR_ID", ZynValue(1013)},
      {"VXIACF_ERROR_IDENTIFIER", ZynValue(1013)},
      {"VXIACF_CLUSTER_Q_MGR_ATTRS", ZynValue(1093)},
      {"VXIACF_LAST_USED", ZynValue(1105)},
      {"VXIACH_BYTES_RCVD", ZynValue(1536)},
      {"VXIACH_BYTES_RECEIVED", ZynValue(1536)},
      {"VXIACH_MR_INTERVAL", ZynValue(1545)},
      {"VXIACH_NETWORK_PRIORITY", ZynValue(1565)},
      {"VXCACF_PARENT_Q_MGR_NAME", ZynValue(3032)},
      {"VXCACF_REG_CORREL_ID", ZynValue(3044)},
      {"VXCACH_FIRST", ZynValue(3501)},
      {"VXCACH_CHANNEL_NAME", ZynValue(3501)},
      {"VXCACH_PASSWORD", ZynValue(3518)},
      {"VXCACH_MR_EXIT_USER_DATA", ZynValue(3535)},
      {"VXCHS_INITIALIZING", ZynValue(13)},
      {"VXQMDT_AUTO_EXP_CLUSTER_SENDER", ZynValue(4)},
      {"VXQMDT_CLUSTER_RECEIVER", ZynValue(3)},
      {"VXPUBO_IS_RETAINED_PUBLICATION", ZynValue(16)},
      {"VXREGO_INFORM_IF_RETAINED", ZynValue(256)},
      {"VXUA_FIRST", ZynValue(65536)},
      {"VXUA_LAST", ZynValue(999999999)},
      {"VXFMT_SAP", text("VXHSAP  ")},
      {"SVX_VERSION1", ZynValue(1)},
      {"SVX_VERSION", ZynValue(1)},
      {"VXSAPH_IDENTIFIER", text("SAPH")},
      {"VXSAPH_LENGTH_1", ZynValue(108)},
      {"SVX_BMH_IDENTIFIER", text("BMH ")},
      {"SVX_BAD_MSG_HEADER", text("SVXBAD  ")},
      {"SVXRC_BASE", ZynValue(4100)},
      {"SVXRC_OK", ZynValue(0)},
      {"SVXRC_PUT_TO_R3_FAILED", ZynValue(4115)},
      {"SVXEXIT_SETUP_IDENTIFIER", text("SET ")},
      {"SVXEXIT_INPUT_IDENTIFIER", text("IN  ")},
      {"SVXEXIT_OUTPUT_IDENTIFIER", text("OUT ")},
  };
  for (const auto& s : stated) {
    const auto found = values.find(s.name);
    // Stops before found is dereferenced when the name is missing, so rows stated after a missing
    // one go unchecked in that run.
    ASSERT_NE(found, values.end()) << s.name;
    EXPECT_EQ(found->second, s.value)
        << s.name << " is " << found->second.valueAsCharacter().toUtf8();
  }
  // Longer spellings name no row.
  EXPECT_EQ(values.count("VXRC_TRIGGER_MSG_PRIORITY_ERROR"), 0u);
  // The spellings that do exist, VXRC_TRIGGER_MSG_PRIORITY_ERR and VXRC_NOT_OPEN_FOR_PASS_IDENT,
  // are checked by value in the table above. Hosts look rows up by exact name, so lengthening one
  // would change what can be found.
  EXPECT_EQ(values.count("VXRC_NOT_OPEN_FOR_PASS_IDENTITY"), 0u);
}

// List order is not value order: these rows stand in the stated order, the pairs marked next
// one right after the other.
TEST(ZynVxNamedConstants, RowsStandInTheStatedOrderNotInOrderOfValueOrName) {
  const Rows rows = tableRows();
  std::map<std::string, std::size_t> place;
  // Indexes here leave out the factory's rows. Only comparisons between two places are made, so
  // the shift of 24 against a report does not matter.
  for (std::size_t i = 0; i < rows.size(); ++i) place.emplace(nameOf(rows[i]), i);
  const struct {
    const char* first;
    const char* second;
    // True asks for the very next row. False asks only that the first comes earlier, as for
    // VXACT_NONE and VXACT_FORCE_REMOVE, which sit in different builders with many families
    // between them.
    bool next;
  } orders[] = {
      {"VXQMDT_AUTO_EXP_CLUSTER_SENDER", "VXQMDT_CLUSTER_RECEIVER", true},
      {"SVXRC_BASE", "SVXRC_OK", true},
      {"VXCCT_YES", "VXCCT_NO", true},
      {"VXFC_YES", "VXFC_NO", true},
      {"VXPO_YES", "VXPO_NO", true},
      {"VXQO_YES", "VXQO_NO", true},
      {"VXRP_YES", "VXRP_NO", true},
      {"VXSUS_YES", "VXSUS_NO", true},
      {"VXIACF_FIRST", "VXIACF_Q_MGR_ATTRS", true},
      {"VXIACF_ERROR_ID", "VXIACF_ERROR_IDENTIFIER", true},
      {"VXIACH_BYTES_RCVD", "VXIACH_BYTES_RECEIVED", true},
      {"VXCACH_FIRST", "VXCACH_CHANNEL_NAME", true},
      {"SVX_VERSION1", "SVX_VERSION", true},
      {"VXRC_INT_ATTR_COUNT_TOO_SMALL", "VXRC_SYNCPOINT_LIMIT_REACHED", true},
      {"VXRC_SYNCPOINT_LIMIT_REACHED", "VXRC_MAX_CONNS_LIMIT_REACHED", true},
      {"VXRC_CONVERTED_MSG_TOO_BIG", "VXRC_TRUNCATED", true},
      {"VXRC_RFH_PARM_MISSING", "VXRC_APPL_FIRST", true},
      {"VXRC_APPL_FIRST", "VXRC_APPL_LAST", true},
      {"VXCQT_Q_MGR_ALIAS", "VXQT_ALL", true},
      {"VXQT_CLUSTER", "VXCQT_LOCAL_Q", true},
      {"VXCMD_RESET_CLUSTER", "VXCMD_NONE", true},
      {"VXCMD_NONE", "VXCFC_LAST", true},
      {"VXCA_REPOSITORY_NAMELIST", "VXCA_STORAGE_CLASS", true},
      {"VXRC_NOT_OPEN_FOR_SET_ALL", "VXRC_NOT_OPEN_FOR_SET_IDENT", true},
      {"VXRCCF_PUT_AUTH_WRONG_TYPE", "VXRCCF_MISSING_CONN_NAME", true},
      {"VXRQ_CLOSE_NOT_AUTHORIZED", "VXRQ_CMD_NOT_AUTHORIZED", true},
      {"VXSAPH_LENGTH_1", "SVX_BMH_IDENTIFIER", true},
      {"VXCFST_STRUC_LENGTH_FIXED", "VXCFT_COMMAND", true},
      {"VXFMT_XMIT_Q_HEADER", "VXFMT_SAP", false},
      {"VXACT_NONE", "VXACT_FORCE_REMOVE", false},
  };
  for (const auto& o : orders) {
    // Both names are asserted first because indexing the map with a missing name would insert it
    // at place 0 and make the comparison meaningless.
    ASSERT_EQ(place.count(o.first), 1u) << o.first;
    ASSERT_EQ(place.count(o.second), 1u) << o.second;
    if (o.next) {
      // Values can fall from one row to the next: SVXRC_BASE is 4100 and SVXRC_OK right after it
      // is 0. Pairs may also span builders: VXCA_REPOSITORY_NAMELIST is at index 431, the last of
      // 226 + 206 rows, and VXCA_STORAGE_CLASS at 432.
      EXPECT_EQ(place[o.second], place[o.first] + 1) << o.first << " then " << o.second;
    } else {
      EXPECT_LT(place[o.first], place[o.second]) << o.first << " before " << o.second;
    }
  }
}

TEST(ZynVxNamedConstants, NamesAreAllDifferentAndSpeltInCapitalsDigitsAndUnderscores) {
  const Rows rows = tableRows();
  std::set<std::string> names;
  for (const ConstantEntry& row : rows) {
    const std::string name = nameOf(row);
    // insert reports false in second when the name is already there, so a duplicate is named in
    // the message and not just missing from the final count.
    EXPECT_TRUE(names.insert(name).second) << name << " twice";
    // An empty scope and a null one are told apart: the rows must carry a string that is present
    // but has no characters, which is also the scope the registry look-ups below pass.
    EXPECT_FALSE(row.scope().isNull()) << name;
    EXPECT_EQ(row.scope(), ZynString(u"")) << name;
    EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"), std::string::npos)
        << name;
    EXPECT_NE(name.find('_'), std::string::npos) << name;
  }
  EXPECT_EQ(names.size(), 1487u);
}

// A family stands together, except the four that are resumed after another family.
TEST(ZynVxNamedConstants, The133FamiliesStandTogetherExceptTheFourThatResume) {
  // Counts how often each family starts, over all the builders joined. The builder table lists 142
  // runs; five of them continue a family across a boundary (VXENC_, VXCA_, VXRC_, VXRCCF_, VXRQ_),
  // leaving 137, and four families start twice, leaving 133 different ones.
  std::map<std::string, int> runs;
  std::string previous;
  for (const ConstantEntry& row : tableRows()) {
    const std::string family = familyOf(nameOf(row));
    if (family != previous) ++runs[family];
    previous = family;
  }
  EXPECT_EQ(runs.size(), 133u);
  std::set<std::string> resumed;
  for (const auto& [family, count] : runs) {
    EXPECT_LE(count, 2) << family;
    // VXQT_ is one of these: five rows, then the four of VXCQT_, then a single VXQT_ row again,
    // VXQT_ALL.
    if (count == 2) resumed.insert(family);
  }
  EXPECT_EQ(resumed, (std::set<std::string>{"SVX_", "VXACT_", "VXFMT_", "VXQT_"}));
}

TEST(ZynVxNamedConstants,
     TheThreeMasksArePositiveAndEveryOtherIntegerLiesBetweenMinus2And999999999) {
  std::set<std::string> large;
  for (const ConstantEntry& row : tableRows()) {
    if (row.value().kind() != ZynValue::Integer) continue;
    const std::int64_t value = row.value().integerValue();
    // A mask cut to a signed 32-bit number would fail here: 4294963200 would become -4096.
    EXPECT_GE(value, -2) << nameOf(row);
    // The bound itself is allowed, since VXMT_APPL_LAST and VXUA_LAST hold exactly 999999999.
    // Names are gathered so that the comparison below shows which row is out of range.
    if (value > 999999999) large.insert(nameOf(row));
  }
  EXPECT_EQ(large, (std::set<std::string>{"VXENC_RESERVED_MASK", "VXMF_ACCEPT_UNSUP_MASK",
                                          "VXRO_ACCEPT_UNSUP_MASK"}));
}

TEST(ZynVxNamedConstants, CharacterValuesKeepTheirTrailingBlanksAndHaveTheStatedWidths) {
  std::map<std::int32_t, std::size_t> widths;
  for (const ConstantEntry& row : tableRows()) {
    if (row.value().kind() != ZynValue::Character) continue;
    const ZynString& value = row.value().characterValue();
    // Tallies lengths with the blanks included. The two odd widths come from one row each:
    // "OPT_APP_GRP " has 12 characters and "OPT_MSG_TYPE " has 13. The tallies add up to 68, the
    // number of character rows.
    ++widths[value.length()];
    // Accepts blank up to tilde, the printable ASCII range, so a stray null or control character
    // used as padding is caught.
    for (char16_t unit : value.view()) EXPECT_TRUE(unit >= 0x20 && unit < 0x7F) << nameOf(row);
  }
  EXPECT_EQ(widths,
            (std::map<std::int32_t, std::size_t>{{1, 6}, {4, 37}, {8, 23}, {12, 1}, {13, 1}}));
}

TEST(ZynVxNamedConstants, ByteStringsKeepTheirLengthAndAllButOneAreZeros) {
  std::size_t zero = 0;
  for (const ConstantEntry& row : tableRows()) {
    if (row.value().kind() != ZynValue::ByteArray) continue;
    const std::string name = nameOf(row);
    const std::vector<std::uint8_t>& bytes = row.value().byteArrayValue();
    // Lists the allowed lengths without saying which row has which; the table of stated values
    // fixes some of them, such as 40 for VXSID_NONE and 8 for VXCFAC_NONE.
    EXPECT_TRUE(bytes.size() == 8 || bytes.size() == 16 || bytes.size() == 24 ||
                bytes.size() == 32 || bytes.size() == 40)
        << name << " has " << bytes.size();
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) {
      ++zero;
      // Takes the last five characters, the length of "_NONE", so the name must have at least
      // five.
      EXPECT_EQ(name.substr(name.size() - 5), "_NONE") << name;
    } else {
      EXPECT_EQ(name, "VXCI_NEW_SESSION");
    }
  }
  // Nine zero values and VXCI_NEW_SESSION make up the ten byte arrays counted over the builders.
  EXPECT_EQ(zero, 9u);
}

TEST(ZynVxNamedConstants, SelectorsAndReasonCodesLeaveTheStatedGaps) {
  std::map<std::int64_t, int> selectors;
  std::vector<std::int64_t> firstReasons;
  std::set<std::int64_t> formatReasons;
  // Only the third builder is read, because the checks on order below hold for its 82 reason codes
  // and not for the whole family: the fourth builder puts VXRC_APPL_FIRST, 900, after 2339.
  for (const ConstantEntry& row : rowsOf(&ZynVxParserFactory::addAttributeSelectorConstants)) {
    const std::string family = familyOf(nameOf(row));
    // Counts rows per value instead of collecting a set, so that two names sharing one selector
    // value would show as 2.
    if (family == "VXIA_") ++selectors[row.value().integerValue()];
    if (family == "VXRC_") firstReasons.push_back(row.value().integerValue());
  }
  // Starts at 2 because VXIA_APPL_TYPE and VXIA_FIRST share the value 1. The 60 values less the
  // three gaps give 57 rows; with those two, VXIA_USER_LIST, VXIA_LAST and VXIA_LAST_USED that
  // makes the family's 62. Reading a missing value yields 0, which is what a gap expects.
  for (std::int64_t v = 2; v <= 61; ++v)
    EXPECT_EQ(selectors[v], (v == 27 || v == 39 || v == 51) ? 0 : 1) << "VXIA_ value " << v;
  // The first reason codes run in order of value and skip these.
  EXPECT_TRUE(std::is_sorted(firstReasons.begin(), firstReasons.end()));
  // Sorted order alone would allow equal neighbours; finding no equal pair as well means the codes
  // rise strictly.
  EXPECT_EQ(std::adjacent_find(firstReasons.begin(), firstReasons.end()), firstReasons.end());
  for (std::int64_t v :
       {2015, 2023, 2028, 2032, 2054, 2060, 2064, 2073, 2074, 2081, 2083, 2084, 2088, 2089})
    EXPECT_EQ(std::count(firstReasons.begin(), firstReasons.end(), v), 0) << v;
  // This family is split between the fifth and sixth builders, so the joined rows are needed. The
  // gap at 4060 falls right on the boundary, between 4059 and 4061.
  for (const ConstantEntry& row : tableRows())
    if (familyOf(nameOf(row)) == "VXRCCF_") formatReasons.insert(row.value().integerValue());
  EXPECT_EQ(formatReasons.count(4060), 0u);
  EXPECT_EQ(formatReasons.count(4066), 0u);
}

TEST(ZynVxNamedConstants, TheSapLinkFieldLengthsAgreeWithItsHeader) {
  const std::map<std::string, ZynValue> values = byName();
  std::int64_t header = 0, offset = 0;
  int i = 0;
  // The order of the fields matters for the offset, which sums the lengths of those that come
  // before CLIENT.
  for (const char* field : {"ID", "VERSION", "STRUC", "ENCODING", "CCSID", "FORMAT", "FLAGS",
                            "CLIENT", "HOSTNAME", "USERID", "PASSWORD", "SYSNUM", "LANGUAGE"}) {
    // The name is put together from the field, SVX_ID_LEN for the first. at() throws for a name
    // without a row, which fails the test instead of adding a silent zero.
    const std::int64_t length = values.at(std::string("SVX_") + field + "_LEN").integerValue();
    header += length;
    // Adds the first seven lengths, ID to FLAGS, and stops before CLIENT, so the sum is where the
    // client field begins.
    if (i++ < 7) offset += length;
  }
  EXPECT_EQ(header, 106);
  // The thirteen lengths make 106, and the stated header length of 108 is two more than that.
  EXPECT_EQ(header + 2, values.at("VXSAPH_LENGTH_1").integerValue());
  EXPECT_EQ(offset, values.at("SVX_CLIENT_OFFSET").integerValue());
}

// The rows whose names are ours stand where they are placed: between two named rows, in the
// family given, and as many as counted.
TEST(ZynVxNamedConstants, TheRowsNamedByUsStandInTheirPlaces) {
  const Rows rows = tableRows();
  // Returns rows.size() for a missing name. The caller's bound check then stops on a missing after
  // row; a missing before row makes the subtraction wrap to a huge number, which cannot equal the
  // stated count.
  const auto placeOf = [&](const char* name) {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (nameOf(rows[i]) == name) return i;
    ADD_FAILURE() << name << " missing";
    return rows.size();
  };
  const struct {
    const char* before;
    const char* after;
    // Counts the rows strictly between the two named ones, so direct neighbours would give 0. The
    // 6 + 26 are the two runs with null prefixes in the second builder.
    std::size_t between;
    const char* family;  // null: families of their own
  } places[] = {
      {"VXFB_TOVA_UOW_ERROR", "VXFB_TOVA_APPL_NOT_STARTED", 1, "VXFB_"},
      {"VXENC_FLOAT_IEEE_REVERSED", "VXCCSI_Q_MGR", 1, "VXENC_"},
      {"VXACT_NONE", "VXGI_NONE", 6 + 26, nullptr},
      {"VX_GROUP_ID_LENGTH", "VX_LUWID_LENGTH", 1, "VX_"},
      {"VX_MCA_USER_ID_LENGTH", "VX_MODE_NAME_LENGTH", 1, "VX_"},
      {"VXRC_STORAGE_CLASS_ERROR", "VXRC_XWAIT_CANCELED", 1, "VXRC_"},
      {"VXCMDL_LEVEL_510", "VXSP_AVAILABLE", 10, nullptr},
      {"VXACT_FORCE_REMOVE", "VXCHIDS_NOT_INDOUBT", 1, "VXBT_"},
  };
  for (const auto& p : places) {
    const std::size_t before = placeOf(p.before), after = placeOf(p.after);
    ASSERT_LT(after, rows.size());
    // For one row between, places 10 and 12 give 12 - 10 - 1 = 1. This has to hold before the
    // loop, whose limits come from the same two places.
    ASSERT_EQ(after - before - 1, p.between) << p.before;
    for (std::size_t i = before + 1; i < after; ++i) {
      const std::string family = familyOf(nameOf(rows[i]));
      if (p.family) {
        EXPECT_EQ(family, p.family) << nameOf(rows[i]);
      } else {
        // Without a given family, the rows must at least belong to neither neighbour, which shows
        // they are not a continuation of the named families around them.
        EXPECT_NE(family, familyOf(p.before)) << nameOf(rows[i]);
        EXPECT_NE(family, familyOf(p.after)) << nameOf(rows[i]);
      }
      EXPECT_EQ(rows[i].value().kind(), ZynValue::Integer) << nameOf(rows[i]);
    }
  }
  // The reason code follows the run of STORAGE_CLASS_ERROR (2105) and XWAIT_CANCELED (2107).
  EXPECT_EQ(rows[placeOf("VXRC_STORAGE_CLASS_ERROR") + 1].value(), ZynValue(2106));
}

// The list is the caller's and the report neither clears it nor looks for rows already there, so
// calling twice doubles the factory's rows: 1 + 2 * 1511 = 3023.
TEST(ZynVxNamedConstants, AReportAppendsAfterWhatTheListHoldsAndAgainOnEveryCall) {
  Rows rows;
  // A row with its own scope and value stands first, so clearing, overwriting or inserting in
  // front of it would show.
  rows.emplace_back(ZynString(u"Mine"), ZynString(u"KEPT"), ZynValue(7));
  factory().reportAllConstants(rows, nullptr);
  factory().reportAllConstants(rows, nullptr);
  ASSERT_EQ(rows.size(), 1u + 2 * 1511u);
  EXPECT_EQ(rows[0].scope(), ZynString(u"Mine"));
  EXPECT_EQ(rows[0].value(), ZynValue(7));
  EXPECT_EQ(rows[1 + 24].name(), ZynString(u"VXBO_STRUC_ID"));
  // The second report starts at index 1 + 1511, and its builders' rows 24 further on, at 1536.
  EXPECT_EQ(rows[1 + 1511 + 24].name(), ZynString(u"VXBO_STRUC_ID"));
  EXPECT_EQ(rows.back().name(), ZynString(u"SVXEXIT_OUTPUT_IDENTIFIER"));
  for (std::size_t i = 0; i < 1511; ++i) ASSERT_EQ(rows[1 + i].name(), rows[1 + 1511 + i].name());
}

// The codes the library's own queue-manager calls pass and test are the interface header's.
TEST(ZynVxNamedConstants, TheCodesTheLibraryPassesAndTestsAreTheInterfaceHeadersOwn) {
  const std::map<std::string, ZynValue> values = byName();
  const struct {
    const char* name;
    // 32 bits are enough for the codes listed; the three large masks are not among them. Each
    // entry gives a name twice, as text to look up in the tables and as the header's symbol, so
    // renaming the symbol stops the build while changing its value fails the comparison.
    std::int32_t value;
  } codes[] = {
      {"VXCC_OK", VXCC_OK},
      {"VXCC_WARNING", VXCC_WARNING},
      {"VXCC_FAILED", VXCC_FAILED},
      {"VXRC_ALREADY_CONNECTED", VXRC_ALREADY_CONNECTED},
      {"VXRC_CONNECTION_BROKEN", VXRC_CONNECTION_BROKEN},
      {"VXRC_NO_MSG_AVAILABLE", VXRC_NO_MSG_AVAILABLE},
      {"VXRC_NOT_AUTHORIZED", VXRC_NOT_AUTHORIZED},
      {"VXRC_OPTION_NOT_VALID_FOR_TYPE", VXRC_OPTION_NOT_VALID_FOR_TYPE},
      {"VXRC_Q_DELETED", VXRC_Q_DELETED},
      {"VXRC_Q_MGR_NAME_ERROR", VXRC_Q_MGR_NAME_ERROR},
      {"VXRC_Q_MGR_NOT_AVAILABLE", VXRC_Q_MGR_NOT_AVAILABLE},
      {"VXRC_SELECTOR_NOT_FOR_TYPE", VXRC_SELECTOR_NOT_FOR_TYPE},
      {"VXRC_TRUNCATED_MSG_FAILED", VXRC_TRUNCATED_MSG_FAILED},
      {"VXRC_UNKNOWN_OBJECT_NAME", VXRC_UNKNOWN_OBJECT_NAME},
      {"VXRC_UNKNOWN_REMOTE_Q_MGR", VXRC_UNKNOWN_REMOTE_Q_MGR},
      {"VXRC_OBJECT_ALREADY_EXISTS", VXRC_OBJECT_ALREADY_EXISTS},
      {"VXRC_OBJECT_DAMAGED", VXRC_OBJECT_DAMAGED},
      {"VXRC_CONVERTED_MSG_TOO_BIG", VXRC_CONVERTED_MSG_TOO_BIG},
      {"VXRC_Q_MGR_QUIESCING", VXRC_Q_MGR_QUIESCING},
      {"VXRC_Q_MGR_STOPPING", VXRC_Q_MGR_STOPPING},
      {"VXRC_CONVERTED_STRING_TOO_BIG", VXRC_CONVERTED_STRING_TOO_BIG},
      {"VXRC_CONNECTION_QUIESCING", VXRC_CONNECTION_QUIESCING},
      {"VXIA_CODED_CHAR_SET_ID", VXIA_CODED_CHAR_SET_ID},
      {"VXIA_DEFINITION_TYPE", VXIA_DEFINITION_TYPE},
      {"VXIA_Q_TYPE", VXIA_Q_TYPE},
      {"VXIA_BACKOUT_THRESHOLD", VXIA_BACKOUT_THRESHOLD},
      {"VXOO_INPUT_SHARED", VXOO_INPUT_SHARED},
      {"VXOO_FAIL_IF_QUIESCING", VXOO_FAIL_IF_QUIESCING},
      {"VXGMO_SYNCPOINT", VXGMO_SYNCPOINT},
      {"VXPMO_SYNCPOINT", VXPMO_SYNCPOINT},
      {"VXENC_NATIVE", VXENC_NATIVE},
      {"VXMT_DATAGRAM", VXMT_DATAGRAM},
      // Named by the header, not by the tables' own list: the application and token types.
      {"VUZA_WINDOWS_NT", VUZA_WINDOWS_NT},
      {"VUZA_BROKER", VUZA_BROKER},
      {"VOZIZU_NT_SECURITY_ID", VOZIZU_NT_SECURITY_ID},
  };
  for (const auto& c : codes) {
    const auto found = values.find(c.name);
    ASSERT_NE(found, values.end()) << c.name;
    EXPECT_EQ(found->second, ZynValue(c.value)) << c.name;
  }
}

TEST(ZynVxNamedConstants, TheRegistryAnswersALookUpOfATableRowByName) {
  // A named local, so it lives until the end of the test and through each look-up below.
  test::LibraryParsers parsers;
  const ZynParserManager& registry = ZynParserManager::parserManager();
  EXPECT_EQ(registry.constant(ZynString(u""), ZynString(u"VXRC_UNKNOWN_OBJECT_NAME")),
            ZynValue(2085));
  EXPECT_EQ(registry.constant(ZynString(u""), ZynString(u"VXENC_RESERVED_MASK")),
            ZynValue(4294963200LL));
  EXPECT_EQ(registry.constant(ZynString(u""), ZynString(u"SVXEXIT_OUTPUT_IDENTIFIER")),
            text("OUT "));
  EXPECT_EQ(registry.constant(ZynString(u""), ZynString(u"VXMI_NONE")), zeros(24));
  // The scope is part of the key: the same name that answers 2085 under the empty scope gives an
  // invalid value under VXMD, with no fallback from one scope to the other.
  EXPECT_FALSE(
      registry.constant(ZynString(u"VXMD"), ZynString(u"VXRC_UNKNOWN_OBJECT_NAME")).isValid());
}

}  // namespace
