// The creator's check of its own patch and the replay of any patch: one table of spoiled patches,
// each caught by both (the creator's through faults put into its writer, which only this test
// build has), and the patches a replay must accept, also ones made by hand in any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "ppf/create.h"
#include "ppf/format.h"
#include "ppf/verify.h"
#include "test_files.h"
#include "writer_faults.h"

namespace {

using ppf_test::Bytes;
using ppf_test::ReadFile;
using ppf_test::WriteFile;

// The pair: 64 KiB of seeded bytes; the modified copy differs at 100, at 5,000 to 5,002 (three
// separate records: the gaps between them are far) and at its last byte, so that the patch is
// the 60-byte header, the 1,024-byte block, then records at 100 (10 bytes), 5,000 (12 bytes) and
// 65,535 (10 bytes).
constexpr std::size_t kSize = 64 << 10;
constexpr std::size_t kRecords = 60 + 1024;

struct Pair {
  Bytes original, modified;
};

Pair MakePair() {
  std::mt19937 rng(17);
  Pair p{ppf_test::Random(rng, kSize), {}};
  p.modified = p.original;
  p.modified[100] ^= 0x01;
  for (int i = 0; i < 3; ++i) p.modified[5000 + i] ^= 0x80;
  p.modified[kSize - 1] ^= 0x40;
  return p;
}

struct Fault {
  const char* name;
  std::function<void(Bytes&)> spoil;
  const char* check_says;      // a piece of the check's detail
  ppf::Error replay_error;     // what a replay of the spoiled patch gives
  const char* replay_says;     // a piece of the replay's detail, or empty
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

const Fault kFaults[] = {
    {"record_off_by_one", [](Bytes& b) { b[kRecords] += 1; }, "at offset 101 ",
     ppf::Error::kPatchDoesNotTurn, "at offset 100 "},
    {"record_data_changed", [](Bytes& b) { b[kRecords + 10 + 9 + 1] ^= 0x5A; }, "at offset 5001 ",
     ppf::Error::kPatchDoesNotTurn, "at offset 5001 "},
    {"wrong_validation_block", [](Bytes& b) { b[60 + 7] ^= 0x01; }, "at offset 37671 ",
     ppf::Error::kWrongFile, ""},
    {"cut_short", [](Bytes& b) { b.resize(b.size() - 3); }, "truncated", ppf::Error::kTruncated, ""},
    {"missing_last_record", [](Bytes& b) { b.resize(b.size() - 10); }, "at offset 5003 ",
     ppf::Error::kPatchDoesNotTurn, "at offset 65535 "},
    {"missing_middle_record",
     [](Bytes& b) { b.erase(b.begin() + kRecords + 10, b.begin() + kRecords + 22); },
     "at offset 5000 ", ppf::Error::kPatchDoesNotTurn, "at offset 5000 "},
    {"description_changed", [](Bytes& b) { b[6] = 'X'; }, "description", ppf::Error::kOk, ""},
};

class Spoiled : public ppf_test::TempDirTest, public ::testing::WithParamInterface<Fault> {
 protected:
  void SetUp() override {
    pair_ = MakePair();
    WriteFile(Path("a"), pair_.original);
    WriteFile(Path("b"), pair_.modified);
  }
  void TearDown() override { ppf::testing::g_spoil_patch = nullptr; }

  Pair pair_;
};

TEST_P(Spoiled, TheCreatorsCheckCatchesItAndKeepsTheEarlierPatch) {
  const Fault& f = GetParam();
  WriteFile(Path("p"), Bytes{'o', 'l', 'd'});
  ppf::testing::g_spoil_patch = [&f](std::uint64_t at, Bytes& bytes) {
    ASSERT_EQ(at, 0u) << "the fixture's patch is written at once";
    ASSERT_EQ(bytes.size(), kRecords + 32u);
    f.spoil(bytes);
  };
  const ppf::Status s = ppf::CreatePatch(Path("a"), Path("b"), Path("p"), {});
  EXPECT_EQ(s.error, ppf::Error::kPatchDidNotCheckOut) << s.ToString();
  EXPECT_EQ(s.what, Path("p"));
  EXPECT_NE(s.detail.find(f.check_says), std::string::npos) << s.detail;
  EXPECT_EQ(ReadFile(Path("p")), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "p"}));

  // Without the check the same fault goes through: it is the check that stops it.
  ppf::CreateOptions unchecked;
  unchecked.check = false;
  EXPECT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("p"), unchecked).ok());
}

TEST_P(Spoiled, AReplayCatchesItWhereItChangesWhatThePatchDoes) {
  const Fault& f = GetParam();
  ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("p"), {}).ok());
  Bytes patch = ReadFile(Path("p"));
  ASSERT_EQ(patch.size(), kRecords + 32u);
  ASSERT_TRUE(ppf::ReplayPatch(Path("a"), Path("b"), Path("p")).ok());
  f.spoil(patch);
  WriteFile(Path("p"), patch);
  const ppf::Status s = ppf::ReplayPatch(Path("a"), Path("b"), Path("p"));
  EXPECT_EQ(s.error, f.replay_error) << s.ToString();
  EXPECT_NE(s.detail.find(f.replay_says), std::string::npos) << s.detail;
  EXPECT_EQ(ReadFile(Path("a")), pair_.original);
}

INSTANTIATE_TEST_SUITE_P(Faults, Spoiled, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The writer's starts let the check read the records from several places at once; they are hints
// only. A pair with 1,536 changed bytes 8 KiB apart: 1,537 records of 10 bytes (the last one for
// the last byte), cut into three stretches of 512 records and 4 MiB of the image each.
class Starts : public ppf_test::TempDirTest {
 protected:
  static constexpr std::size_t kChanges = 1536;
  static constexpr std::size_t kRecord = 10;

  void SetUp() override {
    std::mt19937 rng(29);
    const Bytes a = ppf_test::Random(rng, kChanges * 8192);
    Bytes b = a;
    for (std::size_t i = 0; i < kChanges; ++i) b[i * 8192 + 100] ^= 0x11;
    WriteFile(Path("a"), a);
    WriteFile(Path("b"), b);
    ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("p"), {}).ok());
    patch_ = ReadFile(Path("p"));
    ASSERT_EQ(patch_.size(), kRecords + (kChanges + 1) * kRecord);
  }

  // Checks the patch at "p" with the given starts.
  ppf::Status Check(const std::vector<std::uint64_t>& starts) {
    ppf::File a, b, p;
    EXPECT_TRUE(ppf::File::Open(Path("a"), ppf::File::Mode::kRead, &a).ok());
    EXPECT_TRUE(ppf::File::Open(Path("b"), ppf::File::Mode::kRead, &b).ok());
    EXPECT_TRUE(ppf::File::Open(Path("p"), ppf::File::Mode::kRead, &p).ok());
    return ppf::CheckCreatedPatch(p, a, b, {}, kChanges, &starts);
  }

  static std::uint64_t RecordAt(std::size_t i) { return kRecords + i * kRecord; }

  Bytes patch_;
};

TEST_F(Starts, AreTakenWhereTheyFitAndNeverPassAFault) {
  std::vector<std::uint64_t> every;
  for (std::size_t i = 0; i <= kChanges; ++i) every.push_back(RecordAt(i));
  const std::vector<std::uint64_t> writers = {RecordAt(0), RecordAt(512), RecordAt(1024)};
  enum Spoil { kNone, kSwapAtBorder, kChangeInMiddle };
  struct Case {
    const char* name;
    std::vector<std::uint64_t> starts;
    Spoil spoil;
    bool checks_out;
    const char* says;  // a piece of the failure's detail
  };
  const Case cases[] = {
      {"the_writers", writers, kNone, true, ""},
      {"every_record", every, kNone, true, ""},
      // Not where the records begin, or not ascending: one walk over the records instead.
      {"not_where_the_records_begin", {RecordAt(1), RecordAt(512)}, kNone, true, ""},
      {"out_of_order", {RecordAt(0), RecordAt(1024), RecordAt(512)}, kNone, true, ""},
      // A start that is not a record's makes its stretch read as something else.
      {"one_byte_off", {RecordAt(0), RecordAt(512) + 1, RecordAt(1024)}, kNone, false, "read back"},
      {"inside_a_record", {RecordAt(0), RecordAt(512) + 5, RecordAt(1024)}, kNone, false, ""},
      {"swapped_at_a_border", writers, kSwapAtBorder, false, "before the end of the one before it"},
      {"swapped_without_starts", {}, kSwapAtBorder, false, "before the end of the one before it"},
      {"changed_in_the_middle", writers, kChangeInMiddle, false, "at offset 5734500 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes patch = patch_;
    if (c.spoil == kSwapAtBorder)
      std::swap_ranges(patch.begin() + RecordAt(511), patch.begin() + RecordAt(512),
                       patch.begin() + RecordAt(512));
    if (c.spoil == kChangeInMiddle) patch[RecordAt(700) + 9] ^= 0x01;  // 700 * 8192 + 100
    WriteFile(Path("p"), patch);
    const ppf::Status s = Check(c.starts);
    if (c.checks_out) {
      EXPECT_TRUE(s.ok()) << s.ToString();
    } else {
      EXPECT_EQ(s.error, ppf::Error::kPatchDidNotCheckOut) << s.ToString();
      EXPECT_NE(s.detail.find(c.says), std::string::npos) << s.detail;
    }
  }
}

class Replay : public ppf_test::TempDirTest {
 protected:
  // A 3.0 patch without validation block or undo data holding the records as given.
  static Bytes HandMade(const std::vector<std::pair<std::uint64_t, Bytes>>& records) {
    Bytes p(60, ' ');
    std::memcpy(p.data(), "PPF30\x02", 6);
    p[56] = p[57] = p[58] = p[59] = 0;
    for (const auto& [offset, data] : records) {
      unsigned char head[9];
      ppf::StoreLe(head, offset, 8);
      head[8] = static_cast<unsigned char>(data.size());
      p.insert(p.end(), head, head + 9);
      p.insert(p.end(), data.begin(), data.end());
    }
    return p;
  }
};

// Records in any order, overlapping ones (the later wins, as an applier writes them), a result
// longer than the original, and the original's tail that a patch cannot cut off.
TEST_F(Replay, CountsRecordsAsAnApplierWritesThem) {
  struct Case {
    const char* name;
    Bytes original, modified;
    std::vector<std::pair<std::uint64_t, Bytes>> records;
    ppf::Error error;
    std::uint64_t tail;
  };
  const Bytes base(5000, 'o');
  Bytes changed = base;
  changed[10] = 'x';
  changed[4000] = 'y';
  Bytes overlapped = base;
  overlapped[20] = 'a';
  overlapped[21] = 'b';
  Bytes longer = base;
  longer.insert(longer.end(), {'t', 'u'});
  const Case cases[] = {
      {"in_order", base, changed, {{10, {'x'}}, {4000, {'y'}}}, ppf::Error::kOk, 0},
      {"reversed", base, changed, {{4000, {'y'}}, {10, {'x'}}}, ppf::Error::kOk, 0},
      {"later_record_wins", base, overlapped, {{20, {'z', 'z'}}, {21, {'b'}}, {20, {'a'}}},
       ppf::Error::kOk, 0},
      {"earlier_record_loses", base, overlapped, {{20, {'a'}}, {20, {'z', 'b'}}},
       ppf::Error::kPatchDoesNotTurn, 0},
      {"grows_the_original", base, longer, {{5000, {'t', 'u'}}}, ppf::Error::kOk, 0},
      {"result_too_short", base, longer, {{5000, {'t'}}}, ppf::Error::kPatchDoesNotTurn, 0},
      {"writes_past_the_end", base, base, {{5000, {'t'}}}, ppf::Error::kPatchDoesNotTurn, 0},
      {"original_tail_stays", longer, base, {}, ppf::Error::kOk, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("a"), c.original);
    WriteFile(Path("b"), c.modified);
    WriteFile(Path("p"), HandMade(c.records));
    ppf::ReplayReport report;
    const ppf::Status s = ppf::ReplayPatch(Path("a"), Path("b"), Path("p"), &report);
    EXPECT_EQ(s.error, c.error) << s.ToString();
    if (s.ok()) {
      EXPECT_EQ(report.original_tail, c.tail);
    }
  }
}

// The creator's own patches replay on pairs larger than a window, with undo data, and resized;
// spoiled undo data are caught too.
TEST_F(Replay, AcceptsTheCreatorsPatchesAndChecksTheirUndoData) {
  std::mt19937 rng(3);
  const Bytes a = ppf_test::Random(rng, (5 << 20) + 123);
  Bytes b = a;
  for (std::size_t at = 7; at < b.size(); at += 9973) b[at] ^= 0x33;
  Bytes shorter(a.begin(), a.begin() + (3 << 20));
  WriteFile(Path("a"), a);
  WriteFile(Path("b"), b);
  WriteFile(Path("short"), shorter);
  ppf::CreateOptions undo;
  undo.undo = true;
  ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("p"), undo).ok());
  EXPECT_TRUE(ppf::ReplayPatch(Path("a"), Path("b"), Path("p")).ok());
  Bytes patch = ReadFile(Path("p"));
  patch[kRecords + 9 + 1] ^= 0x01;  // the first record's undo byte
  WriteFile(Path("p"), patch);
  const ppf::Status s = ppf::ReplayPatch(Path("a"), Path("b"), Path("p"));
  EXPECT_EQ(s.error, ppf::Error::kPatchDoesNotTurn);
  EXPECT_NE(s.detail.find("at offset 7 "), std::string::npos) << s.detail;
  EXPECT_NE(s.detail.find("undo"), std::string::npos) << s.detail;

  ppf::CreateOptions resize;
  resize.resize = true;
  struct Resized {
    const char* from;
    const char* to;
    std::uint64_t tail;
  };
  for (const Resized& r : {Resized{"short", "b", 0}, Resized{"a", "short", a.size() - shorter.size()}}) {
    SCOPED_TRACE(std::string(r.from) + " to " + r.to);
    ASSERT_TRUE(ppf::CreatePatch(Path(r.from), Path(r.to), Path("p"), resize).ok());
    ppf::ReplayReport report;
    EXPECT_TRUE(ppf::ReplayPatch(Path(r.from), Path(r.to), Path("p"), &report).ok());
    EXPECT_EQ(report.original_tail, r.tail);
  }
  // Against another modified file: the first offset where they part.
  Bytes other = b;
  other[(4 << 20) + 5] ^= 0x01;
  WriteFile(Path("other"), other);
  ASSERT_TRUE(ppf::CreatePatch(Path("a"), Path("b"), Path("p"), {}).ok());
  const ppf::Status wrong = ppf::ReplayPatch(Path("a"), Path("other"), Path("p"));
  EXPECT_EQ(wrong.error, ppf::Error::kPatchDoesNotTurn);
  EXPECT_NE(wrong.detail.find("at offset " + std::to_string((4 << 20) + 5) + " "),
            std::string::npos)
      << wrong.detail;
}

}  // namespace
