#include "tarvik/log_files.h"
#include "tarvik/library_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/windows_1252.h"
#include "tarvik/module.h"
#include "tarvik/runtime_error.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

TEST(ToWindows1252Test, MapsTheCodePageAndMarksWhatItLacks) {
  const struct {
    const char* name;
    std::string utf8;
    std::string expected;
  } rows[] = {
      {"ascii", "Tarvik.InitLet A False 2000", "Tarvik.InitLet A False 2000"},
      {"latin-1 range", "gest\xC3\xB6rt \xC3\x84\xC3\x9F \xC2\xA0\xC3\xBF",
       "gest\xF6rt \xC4\xDF \xA0\xFF"},
      {"0x80 to 0x9F",
       "\xE2\x82\xAC\xE2\x80\x9A\xC6\x92\xE2\x80\x9E\xE2\x80\xA6\xE2\x80\xA0\xE2\x80\xA1\xCB\x86"
       "\xE2\x80\xB0\xC5\xA0\xE2\x80\xB9\xC5\x92\xC5\xBD\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C"
       "\xE2\x80\x9D\xE2\x80\xA2\xE2\x80\x93\xE2\x80\x94\xCB\x9C\xE2\x84\xA2\xC5\xA1\xE2\x80\xBA"
       "\xC5\x93\xC5\xBE\xC5\xB8",
       "\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E\x91\x92\x93\x94\x95\x96\x97\x98\x99"
       "\x9A\x9B\x9C\x9E\x9F"},
      {"C1 controls are not in the code page", "\xC2\x81\xC2\x9D", "??"},
      {"CJK and emoji",
       "a\xE4\xB8\xAD"
       "b\xF0\x9F\x98\x80"
       "c",
       "a?b?c"},
      {"invalid bytes",
       "\xFF"
       "a\xC3",
       "?a?"},
      {"overlong form", "\xC0\xAF", "??"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"truncated sequence", "x\xE2\x82", "x??"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ToWindows1252(row.utf8), row.expected) << row.name;
  }
}

class DiskLogFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tarvik_log_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static int ErrorOf(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const RuntimeError& e) {
      return e.Number();
    }
    return 0;
  }

  fs::path dir_;
  DiskLogFiles files_;
};

TEST_F(DiskLogFilesTest, WritesCodePageLinesWithCrLf) {
  const std::string log = Path("HotMelt_M1_2.log");
  files_.StartFresh(log, "08:15:02");
  files_.Append(log, "08:15:03 gest\xC3\xB6rt \xE2\x82\xAC \xE4\xB8\xAD");
  EXPECT_EQ(Contents(log), "08:15:02\r\n08:15:03 gest\xF6rt \x80 ?\r\n");

  files_.StartFresh(log, "09:00:00");
  EXPECT_EQ(Contents(log), "09:00:00\r\n");
}

// Lines of any length go out whole, converted; a long one takes another way than a
// short one, so both sides of that length are written, with a character that shrinks
// from two bytes to one at the end.
TEST_F(DiskLogFilesTest, LinesOfAnyLengthAreWrittenWholeAndConverted) {
  for (const std::size_t length : {508u, 509u, 510u, 511u, 5000u}) {
    const std::string log = Path("long.log");
    const std::string text = std::string(length, 'x') + "\xC3\xA4";
    files_.StartFresh(log, text);
    files_.Append(log, text);
    const std::string line = std::string(length, 'x') + "\xE4\r\n";
    EXPECT_EQ(Contents(log), line + line) << length;
  }
}

TEST_F(DiskLogFilesTest, AppendCreatesAMissingFile) {
  const std::string log = Path("new.log");
  files_.Append(log, "08:00:00 Tarvik.TimerStart_Timer");
  files_.Append(log, "");
  EXPECT_EQ(Contents(log), "08:00:00 Tarvik.TimerStart_Timer\r\n\r\n");
}

TEST_F(DiskLogFilesTest, FailuresRaiseThePlatformsFileErrors) {
  std::ofstream(Path("plain")) << "x";
  fs::create_directory(Path("folder"));
  const struct {
    const char* name;
    std::string path;
    int expected;
  } rows[] = {
      {"missing folder", Path("missing/x.log"), err::kPathNotFound},
      {"a file used as a folder", Path("plain/x.log"), err::kPathNotFound},
      {"a folder used as a file", Path("folder"), err::kPathFileAccess},
      {"name too long", Path(std::string(300, 'n')), err::kBadFileName},
      {"empty name", "", err::kBadFileName},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ErrorOf([&] { files_.Append(row.path, "line"); }), row.expected) << row.name;
    EXPECT_EQ(ErrorOf([&] { files_.StartFresh(row.path, "line"); }), row.expected) << row.name;
  }
}

static long OpenFiles() {
  return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
}

// A link at the log's name is refused, not followed, and so is anything there that is not
// a plain file: nothing is written through it or into it, no file is made where a link
// points, the open does not wait for a FIFO's reader, and no descriptor is left open.
TEST_F(DiskLogFilesTest, WritesNothingThroughALinkNorIntoAnythingButAPlainFile) {
  std::ofstream(Path("precious")) << "root's own";
  fs::create_directory(Path("folder"));
  fs::create_symlink(Path("precious"), Path("to_file.log"));
  fs::create_symlink(Path("absent"), Path("dangling.log"));
  fs::create_symlink(Path("folder"), Path("to_folder.log"));
  fs::create_symlink("to_file.log", Path("to_link.log"));
  ASSERT_EQ(::mkfifo(Path("lonely.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(Path("read.fifo").c_str(), 0600), 0);
  const int reader = ::open(Path("read.fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const long before = OpenFiles();
  for (const char* name : {"to_file.log", "dangling.log", "to_folder.log", "to_link.log",
                           "lonely.fifo", "read.fifo"}) {
    EXPECT_EQ(ErrorOf([&] { files_.StartFresh(Path(name), "08:00:00"); }), err::kPathFileAccess)
        << name;
    EXPECT_EQ(ErrorOf([&] { files_.Append(Path(name), "08:00:01 line"); }), err::kPathFileAccess)
        << name;
  }
  for (const char* device : {"/dev/null", "/dev/full"}) {
    EXPECT_EQ(ErrorOf([&] { files_.StartFresh(device, "line"); }), err::kPathFileAccess) << device;
    EXPECT_EQ(ErrorOf([&] { files_.Append(device, "line"); }), err::kPathFileAccess) << device;
  }
  EXPECT_EQ(OpenFiles(), before);
  EXPECT_EQ(Contents(Path("precious")), "root's own");
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("absent"))));
  EXPECT_TRUE(fs::is_empty(Path("folder")));
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0);  // nothing came down the FIFO
  ::close(reader);
}

// Links on the way to the file are the folders' business: a panel's folder may be one.
TEST_F(DiskLogFilesTest, ALinkedFolderOnTheWayIsFollowed) {
  fs::create_directory(Path("real"));
  fs::create_directory_symlink(Path("real"), Path("linked"));
  files_.StartFresh(Path("linked/x.log"), "08:00:00");
  files_.Append(Path("linked/x.log"), "08:00:01 a");
  EXPECT_EQ(Contents(Path("real/x.log")), "08:00:00\r\n08:00:01 a\r\n");
}

// A write that fails on a plain file (here at the file size limit, which makes the
// second write of the line fail) still closes the file.
TEST_F(DiskLogFilesTest, AFailedWriteStillClosesTheFile) {
  const std::string log = Path("limited.log");
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction oldXfsz {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &oldXfsz);
  rlimit small = old;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const long before = OpenFiles();
  const int appended = ErrorOf([&] { files_.Append(log, "08:00:00 longer than the limit"); });
  const int fresh = ErrorOf([&] { files_.StartFresh(log, "08:00:00 longer than the limit"); });
  const long after = OpenFiles();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::sigaction(SIGXFSZ, &oldXfsz, nullptr);
  EXPECT_EQ(appended, err::kPathFileAccess);
  EXPECT_EQ(fresh, err::kPathFileAccess);
  EXPECT_EQ(after, before);
  EXPECT_EQ(Contents(log), "08:0");
}

TEST(LibraryFolderTest, IsTheFolderOfTheImageHoldingThePlatformCode) {
  // Linked into this test program, the platform code lies in the program's own file.
  const std::string folder = LibraryFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(fs::path(folder).is_absolute());
  EXPECT_NE(folder.back(), '/');
  EXPECT_TRUE(fs::equivalent(folder, fs::canonical("/proc/self/exe").parent_path()));
}

}  // namespace
}  // namespace tarvik
