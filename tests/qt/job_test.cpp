// End-to-end jobs through the real window: paths typed into the boxes, the buttons clicked,
// the embedded patch creator started as a child process and watched by the real one-second
// timers. Each patch is checked by applying it, and the temporary files must be gone after.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "drovane/exit_messages.h"
#include "drovane/form1.h"
#include "drovane/form_events.h"
#include "drovane/job_names.h"
#include "drovane/layout.h"
#include "drovane/posix_system.h"
#include "qt_window.h"
#include "test_support.h"
#include "tool_image.h"

namespace drovane {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::Exists;
using test::ModalResponder;
using test::ReadFile;
using test::WriteFile;

// A job's patch creator ends within a second or two; the watcher sees that at its next poll.
constexpr auto kJobTimeout = 60s;
constexpr auto kCleanUpTimeout = 15s;

const std::string kBusyCaption = std::string(kFormCaption) + kBusySuffix;

// The modified file: the original with a few changed stretches, then cut or extended.
Bytes Modify(const Bytes& original, std::size_t length, std::uint32_t seed) {
  Bytes modified = original;
  const Bytes noise = test::RandomBytes(4096, seed);
  for (std::size_t at : {std::size_t{10}, std::size_t{40000}, original.size() / 2}) {
    for (std::size_t i = 0; i < 300 && at + i < modified.size(); ++i) {
      modified[at + i] = noise[i];
    }
  }
  const std::size_t old_size = modified.size();
  modified.resize(length);
  for (std::size_t i = old_size; i < length; ++i) modified[i] = noise[i % noise.size()];
  return modified;
}

// The running program as the tests see it: the Qt window over the POSIX system, with the
// program folder in a scratch folder of its own so that each test has its own "_temp.exe". With
// no program folder, the patch creator goes to the user's private folder, as in the program.
class Program {
 public:
  explicit Program(const std::string& program_folder)
      : system_(std::make_unique<PosixSystem>(EmbeddedToolImage().data, EmbeddedToolImage().size,
                                              program_folder)),
        events_(window_, *system_),
        tool_path_(program_folder.empty() ? "" : program_folder + "/" + kToolFileName) {
    window_.Connect(events_);
    events_.Load();
    window_.Show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.Widget()));
  }

  QtWindow& window() { return window_; }
  Form1& form() { return events_.form(); }
  const std::string& tool_path() { return tool_path_.empty() ? form().TempExePath() : tool_path_; }

  QLineEdit* Box(Control box) const {
    return window_.Widget()->findChild<QLineEdit*>(box == Control::fromtxt ? "fromtxt" : "totxt");
  }
  QPushButton* Button(const char* name) const {
    return window_.Widget()->findChild<QPushButton*>(name);
  }

  void Type(Control box, const std::string& text) {
    QLineEdit* edit = Box(box);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    test::TypeText(edit, QString::fromStdString(text));
  }
  void Click(const char* button) { QTest::mouseClick(Button(button), Qt::LeftButton); }

  bool Locked() {
    for (Control c : kInputControls) {
      if (window_.Enabled(c)) return false;
    }
    return true;
  }
  bool Idle() {
    for (Control c : kInputControls) {
      if (!window_.Enabled(c)) return false;
    }
    return window_.Caption() == kFormCaption && !window_.TimerEnabled(Timer::CheckIt);
  }
  bool WaitForJobEnd() { return test::WaitUntil([&] { return Idle(); }, kJobTimeout); }
  bool WaitForCleanUp(const std::string& work_copy) {
    return test::WaitUntil(
        [&] {
          return !window_.TimerEnabled(Timer::DeletFiles) && !Exists(work_copy) &&
                 !Exists(tool_path());
        },
        kCleanUpTimeout);
  }

 private:
  std::unique_ptr<PosixSystem> system_;
  QtWindow window_;
  FormEvents events_;
  std::string tool_path_;
};

TEST(QtToolImage, IsTheBuiltPatchCreator) {
  const ToolImageBytes tool = EmbeddedToolImage();
  const Bytes built = ReadFile(DROVANE_PPFMAKE_FILE);
  ASSERT_GT(built.size(), 4u);
  EXPECT_TRUE(Bytes(tool.data, tool.data + tool.size) == built);
}

class QtJob : public testing::Test {
 protected:
  test::ScratchDir files_;
  test::ScratchDir program_folder_;
};

struct JobCase {
  const char* name;
  const char* folder;  // under the scratch folder, created for the case
  const char* original;
  const char* modified;
  std::size_t original_size;
  std::size_t modified_size;
};

// Keeps the case's name, not a dump of its bytes, in test listings.
void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

class QtJobCases : public QtJob, public testing::WithParamInterface<JobCase> {};

TEST_P(QtJobCases, MakesAPatchThatTurnsTheOriginalIntoTheModifiedFile) {
  const JobCase& c = GetParam();
  const std::string folder = files_ / c.folder;
  std::filesystem::create_directories(folder);
  const std::string original_path = folder + "/" + c.original;
  const std::string modified_path = folder + "/" + c.modified;
  const Bytes original = test::RandomBytes(c.original_size, 1);
  const Bytes modified = Modify(original, c.modified_size, 2);
  WriteFile(original_path, original);
  WriteFile(modified_path, modified);

  Program program(program_folder_.path());
  program.Type(Control::fromtxt, original_path);
  program.Type(Control::totxt, modified_path);
  ModalResponder responder;
  // The notice does not keep the job's files on disk until it is closed.
  bool files_gone_under_the_box = false;
  responder.WhileABoxIsUp([&] {
    files_gone_under_the_box = !Exists(original_path + ".tmp") && !Exists(program.tool_path());
  });
  program.Click("Make");

  // Busy: locked, caption marked, the patch creator and the working copy on disk.
  EXPECT_TRUE(program.Locked());
  EXPECT_EQ(program.window().Caption(), kBusyCaption);
  const std::string work_copy = original_path + ".tmp";
  ASSERT_TRUE(Exists(work_copy));
  Bytes expected_copy = original;
  expected_copy.resize(modified.size(), 0);
  EXPECT_TRUE(ReadFile(work_copy) == expected_copy) << "working copy is not the original "
                                                       "cut or zero-extended";
  struct stat st {};
  ASSERT_EQ(stat(program.tool_path().c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "the patch creator is not executable";
  const ToolImageBytes tool = EmbeddedToolImage();
  EXPECT_TRUE(ReadFile(program.tool_path()) == Bytes(tool.data, tool.data + tool.size));

  ASSERT_TRUE(program.WaitForJobEnd()) << "the job did not complete";
  // Silent, unless the modified file is the shorter one: then a notice says what the patch
  // does to the original.
  if (c.modified_size < c.original_size) {
    ASSERT_EQ(responder.messages().size(), 1u);
    const test::SeenMessage& notice = responder.messages().front();
    EXPECT_EQ(notice.title, "Drovane");
    EXPECT_TRUE(notice.information_icon);
    EXPECT_NE(notice.text.find("cannot shorten a file"), std::string::npos) << notice.text;
    EXPECT_EQ(notice.buttons, 1);
    EXPECT_TRUE(files_gone_under_the_box) << "the job's files waited for the notice";
  } else {
    EXPECT_TRUE(responder.messages().empty()) << responder.messages().front().text;
  }
  const std::string patch_path = modified_path + ".ppf";
  ASSERT_TRUE(Exists(patch_path));
  EXPECT_TRUE(test::ApplyPatchTo(expected_copy, patch_path) == modified);
  // On the original itself (never shortened by an applier) the modified file comes out whole
  // when it is the longer one, and as the start of the result when it is the shorter one.
  Bytes patched = test::ApplyPatchTo(original, patch_path);
  ASSERT_GE(patched.size(), modified.size());
  patched.resize(modified.size());
  EXPECT_TRUE(patched == modified);

  EXPECT_TRUE(program.WaitForCleanUp(work_copy)) << "temporary files left behind";
  EXPECT_TRUE(Exists(original_path));
  EXPECT_TRUE(Exists(modified_path));
}

INSTANTIATE_TEST_SUITE_P(
    Files, QtJobCases,
    testing::Values(JobCase{"Bigger", "maps", "a.map", "b.map", 200000, 260000},
                    JobCase{"Smaller", "maps", "a.map", "b.map", 200000, 150000},
                    JobCase{"Spaces", "my maps", "old level.map", "new level.map", 90000, 90500},
                    JobCase{"Unicode", "Karten ü 地图", "Ölkarte.map", "новая.map", 60000, 50000}),
    [](const testing::TestParamInfo<JobCase>& info) { return std::string(info.param.name); });

TEST_F(QtJob, TwoJobsInARowTheSecondStartedBeforeTheFirstIsCleanedUp) {
  const std::string original_path = files_ / "a.map", modified_path = files_ / "b.map";
  const Bytes original = test::RandomBytes(120000, 3);
  WriteFile(original_path, original);
  Program program(program_folder_.path());
  program.Type(Control::fromtxt, original_path);
  program.Type(Control::totxt, modified_path);
  ModalResponder responder;

  for (std::uint32_t job = 0; job < 2; ++job) {
    SCOPED_TRACE(job);
    const Bytes modified = Modify(original, 130000 - job * 20000, 10 + job);
    WriteFile(modified_path, modified);
    // The second job starts while the first one's clean-up is still due.
    if (job == 1) {
      ASSERT_TRUE(program.window().TimerEnabled(Timer::DeletFiles));
    }
    program.Click("Make");
    ASSERT_TRUE(program.Locked());
    ASSERT_TRUE(program.WaitForJobEnd());
    Bytes patched = test::ApplyPatchTo(original, modified_path + ".ppf");
    patched.resize(modified.size());
    EXPECT_TRUE(patched == modified);
  }
  // Only the second, shorter modified file is explained.
  ASSERT_EQ(responder.messages().size(), 1u);
  EXPECT_TRUE(responder.messages()[0].information_icon);
  EXPECT_TRUE(program.WaitForCleanUp(original_path + ".tmp"));
}

// Two windows of one user at once, each over the system layer and the user's private folder, as
// two started programs are; their jobs overlap, both patches are right and nothing is left.
TEST_F(QtJob, TwoWindowsAtOnceBothWorkAndLeaveNothing) {
  const std::string runtime = files_ / "run";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old_runtime != nullptr ? old_runtime : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  const std::string originals[] = {files_ / "a.map", files_ / "b.map"};
  const std::string modifieds[] = {files_ / "a2.map", files_ / "b2.map"};
  Bytes modified_bytes[2];
  for (int i = 0; i < 2; ++i) {
    const Bytes original = test::RandomBytes(3000000, 20 + i);
    modified_bytes[i] = Modify(original, 3100000, 30 + i);
    WriteFile(originals[i], original);
    WriteFile(modifieds[i], modified_bytes[i]);
  }
  {
    ModalResponder responder;
    Program first("");
    Program second("");
    Program* programs[] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
      programs[i]->Type(Control::fromtxt, originals[i]);
      programs[i]->Type(Control::totxt, modifieds[i]);
    }
    for (Program* p : programs) {
      p->Click("Make");
      EXPECT_TRUE(p->Locked());
    }
    EXPECT_NE(first.tool_path(), second.tool_path());
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(programs[i]->WaitForJobEnd());
      EXPECT_TRUE(programs[i]->WaitForCleanUp(originals[i] + ".tmp"));
    }
    EXPECT_TRUE(responder.messages().empty()) << responder.messages().front().text;
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(test::ApplyPatchTo(ReadFile(originals[i]), modifieds[i] + ".ppf") ==
                modified_bytes[i]);
  }
  EXPECT_TRUE(std::filesystem::is_empty(runtime + "/drovane"));
  if (old_runtime != nullptr) {
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

TEST_F(QtJob, KeyboardOnlyJobAndTheFocusComesBackAfterIt) {
  const std::string original_path = files_ / "a.map", modified_path = files_ / "b.map";
  const Bytes original = test::RandomBytes(70000, 12);
  const Bytes modified = Modify(original, 80000, 13);
  WriteFile(original_path, original);
  WriteFile(modified_path, modified);
  Program program(program_folder_.path());
  QWidget* form = program.window().Widget();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  program.Box(Control::fromtxt)->setFocus();
  ASSERT_TRUE(test::WaitUntil([&] { return program.Box(Control::fromtxt)->hasFocus(); }, 2s));

  auto focused = [] { return QApplication::focusWidget(); };
  test::TypeText(focused(), QString::fromStdString(original_path));
  QTest::keyClick(focused(), Qt::Key_Tab);
  test::TypeText(focused(), QString::fromStdString(modified_path));
  QTest::keyClick(focused(), Qt::Key_Tab);
  ASSERT_EQ(focused(), program.Button("Make"));
  ModalResponder responder;
  QTest::keyClick(focused(), Qt::Key_Space);
  ASSERT_TRUE(program.Locked());
  ASSERT_TRUE(program.WaitForJobEnd());
  EXPECT_TRUE(responder.messages().empty());
  EXPECT_TRUE(test::ApplyPatchTo(original, modified_path + ".ppf") == modified);
  EXPECT_EQ(focused(), program.Button("Make"));
  EXPECT_TRUE(program.WaitForCleanUp(original_path + ".tmp"));
}

TEST_F(QtJob, BothBoxesEmptyShowsBothMessagesAndChangesNothing) {
  Program program(program_folder_.path());
  ModalResponder responder;
  program.Click("Make");
  ASSERT_EQ(responder.messages().size(), 2u);
  EXPECT_EQ(responder.messages()[0].text, "No Original map File");
  EXPECT_EQ(responder.messages()[1].text, "No Moded map File");
  for (const test::SeenMessage& m : responder.messages()) {
    EXPECT_EQ(m.title, "Drovane");
    EXPECT_FALSE(m.warning_icon);
    EXPECT_EQ(m.buttons, 1);
  }
  EXPECT_TRUE(program.Idle());
  EXPECT_FALSE(program.window().TimerEnabled(Timer::DeletFiles));
  EXPECT_FALSE(Exists(program.tool_path()));
}

TEST_F(QtJob, AFailingPatchCreatorIsReportedAndItsFilesAreCleanedUp) {
  // A folder where the patch should go: the patch creator cannot write it.
  const std::string original_path = files_ / "a.map", modified_path = files_ / "b.map";
  WriteFile(original_path, test::RandomBytes(50000, 4));
  WriteFile(modified_path, test::RandomBytes(50000, 5));
  std::filesystem::create_directory(modified_path + ".ppf");

  Program program(program_folder_.path());
  program.Type(Control::fromtxt, original_path);
  program.Type(Control::totxt, modified_path);
  ModalResponder responder;
  program.Click("Make");
  ASSERT_TRUE(program.WaitForJobEnd());
  ASSERT_TRUE(test::WaitUntil([&] { return !responder.messages().empty(); }, 5s));
  const test::SeenMessage& m = responder.messages().front();
  JobFiles files{original_path, modified_path, original_path + ".tmp", modified_path + ".ppf"};
  EXPECT_EQ(m.text, PatchCreatorMessage(14, files));
  EXPECT_EQ(m.title, "Drovane");
  EXPECT_TRUE(m.warning_icon);
  EXPECT_TRUE(program.WaitForCleanUp(original_path + ".tmp"));
}

TEST_F(QtJob, OpenButtonsFillTheirBoxOrRefuseOrLeaveItOnCancel) {
  test::WriteFile(files_ / "level.map", {1});
  test::WriteFile(files_ / ".hidden.map", {1});
  struct Case {
    const char* button;
    Control box;
    const char* answer;  // typed into the dialog; nullptr cancels it
    std::string expected_box;
    bool refused;
  };
  const std::string before = "/keep/this.map";
  const Case cases[] = {
      {"FromCmd", Control::fromtxt, nullptr, before, false},
      {"ToCmd", Control::totxt, ".hidden.map", before, true},
      {"FromCmd", Control::fromtxt, "missing.map", before, true},
      {"ToCmd", Control::totxt, "level.map", files_ / "level.map", false},
  };
  Program program(program_folder_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " " + (c.answer ? c.answer : "cancel"));
    program.window().SetText(c.box, before);
    ModalResponder responder([&](QWidget* dialog) {
      if (c.answer == nullptr) return test::CancelFileDialog(dialog);
      test::AcceptFileDialog(dialog, QString::fromStdString(files_ / c.answer));
    });
    program.Click(c.button);
    EXPECT_EQ(responder.dialogs(), 1);
    EXPECT_EQ(program.window().Text(c.box), c.expected_box);
    if (c.refused) {
      ASSERT_EQ(responder.messages().size(), 1u);
      EXPECT_EQ(responder.messages()[0].text, "File does not exist");
      EXPECT_EQ(responder.messages()[0].title, "File not Found");
      EXPECT_TRUE(responder.messages()[0].warning_icon);
    } else {
      EXPECT_TRUE(responder.messages().empty());
    }
  }
}

// Sends a file manager's drag and drop of `path` to `target`; true when the drop was taken.
bool DropFile(QWidget* target, const std::string& path) {
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

// The two buttons share one dialog: the second starts where the first one ended, and the very
// first starts in the home folder.
TEST_F(QtJob, TheSecondOpenButtonStartsWhereTheFirstEnded) {
  const std::string maps = files_ / "maps";
  std::filesystem::create_directories(maps);
  test::WriteFile(maps + "/a.map", {1});
  test::WriteFile(maps + "/b.map", {2});
  Program program(program_folder_.path());
  const std::pair<const char*, std::string> clicks[] = {
      {"FromCmd", QDir::homePath().toStdString()},
      {"ToCmd", maps},
  };
  std::vector<std::string> started_in;
  for (const auto& [button, expected] : clicks) {
    ModalResponder responder([&, button = std::string(button)](QWidget* dialog) {
      started_in.push_back(
          static_cast<QFileDialog*>(dialog)->directory().absolutePath().toStdString());
      const std::string name = button == "FromCmd" ? "/a.map" : "/b.map";
      test::AcceptFileDialog(dialog, QString::fromStdString(maps + name));
    });
    program.Click(button);
    EXPECT_EQ(started_in.back(), expected) << button;
  }
  EXPECT_EQ(program.window().Text(Control::fromtxt), maps + "/a.map");
  EXPECT_EQ(program.window().Text(Control::totxt), maps + "/b.map");
}

TEST_F(QtJob, DroppedFilesFillABoxWithTheSameTestAsTheOpenButtons) {
  const std::string level = files_ / "level with space.map", hidden = files_ / ".hidden.map";
  test::WriteFile(level, {1});
  test::WriteFile(hidden, {1});
  Program program(program_folder_.path());
  ModalResponder responder;

  EXPECT_TRUE(DropFile(program.Box(Control::totxt), level));
  EXPECT_EQ(program.window().Text(Control::totxt), level);
  EXPECT_EQ(program.window().Text(Control::fromtxt), "");
  EXPECT_TRUE(responder.messages().empty());

  DropFile(program.Box(Control::totxt), hidden);
  EXPECT_EQ(program.window().Text(Control::totxt), level);
  ASSERT_EQ(responder.messages().size(), 1u);
  EXPECT_EQ(responder.messages()[0].text, "File does not exist");

  // A locked box takes no drop.
  for (Control c : kInputControls) program.window().SetEnabled(c, false);
  DropFile(program.Box(Control::fromtxt), level);
  EXPECT_EQ(program.window().Text(Control::fromtxt), "");
}

// The death tests run their body in a fresh copy of the test program. The scratch folder is
// handed to that copy in the environment so that this process can look at what it left.
class SharedScratch {
 public:
  explicit SharedScratch(const char* variable) : variable_(variable) {
    if (const char* inherited = std::getenv(variable)) {
      path_ = inherited;
      return;
    }
    own_ = std::make_unique<test::ScratchDir>();
    path_ = own_->path();
    setenv(variable, path_.c_str(), 1);
  }
  ~SharedScratch() {
    if (own_) unsetenv(variable_);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  const char* variable_;
  std::string path_;
  std::unique_ptr<test::ScratchDir> own_;
};

TEST(QtJobEnd, ClosingTheWindowWhileBusyEndsAtOnceAndThePatchCreatorRunsOn) {
  SharedScratch dir("DROVANE_QT_CLOSE_TEST_DIR");
  const std::string original_path = dir / "a.map", modified_path = dir / "b.map";
  const Bytes original = test::RandomBytes(300000, 6);
  const Bytes modified = Modify(original, 310000, 7);
  const std::string program_folder = dir / "program";
  std::filesystem::create_directories(program_folder);
  WriteFile(original_path, original);
  WriteFile(modified_path, modified);

  EXPECT_EXIT(
      {
        Program program(program_folder);
        program.Type(Control::fromtxt, original_path);
        program.Type(Control::totxt, modified_path);
        program.Click("Make");
        if (!program.Locked()) std::_Exit(3);
        program.window().Widget()->close();
        std::_Exit(4);  // not reached: closing ends the program
      },
      testing::ExitedWithCode(0), "");

  // The program did not clean up, and the patch creator went on to write the patch.
  EXPECT_TRUE(Exists(original_path + ".tmp"));
  EXPECT_TRUE(Exists(program_folder + "/" + kToolFileName));
  ASSERT_TRUE(test::WaitUntil([&] { return Exists(modified_path + ".ppf"); }, kJobTimeout));
  Bytes patched = test::ApplyPatchTo(original, modified_path + ".ppf");
  EXPECT_TRUE(patched == modified);
}

TEST(QtJobEnd, AFailureInsideAJobShowsFatalErrorAndEnds) {
  SharedScratch dir("DROVANE_QT_FATAL_TEST_DIR");
  const std::string program_folder = dir / "program";
  std::filesystem::create_directories(program_folder);
  WriteFile(dir / "b.map", test::RandomBytes(1000, 8));

  EXPECT_EXIT(
      {
        Program program(program_folder);
        program.Type(Control::fromtxt, dir / "missing.map");
        program.Type(Control::totxt, dir / "b.map");
        ModalResponder responder;
        program.Click("Make");
        std::_Exit(4);  // not reached
      },
      testing::ExitedWithCode(0), "message box \\[Drovane\\]: Fatal Error");
  // The patch creator was written before the original was found missing, and stays.
  EXPECT_TRUE(Exists(program_folder + "/" + kToolFileName));
}

}  // namespace
}  // namespace drovane
