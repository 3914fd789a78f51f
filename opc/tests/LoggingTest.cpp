// The diagnostic log: off until the engine's Setup switches it on, one whole line per open-append-
// close cycle, and the writer's own failures reported on standard error.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/DateTime.h"
#include "opc/uLogging.h"
#include "opc/uOPC.h"

namespace vanta {
namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh current directory, where the log file is created.
class OpcLogging : public ::testing::Test {
 protected:
  // Each test gets its own directory, named by process ID and test name, and leftovers from an
  // earlier run are removed. The test then changes into it, because the log file is named relative
  // to the current directory. The fixed clock makes every line's timestamp "04.03.2026 05:06:07".
  void SetUp() override {
    saved_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("opc_log_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    ASSERT_TRUE(EncodeDateTime({2026, 3, 4, 5, 6, 7, 0}, when_));
    clock_.SetNow(when_);
  }
  // Stops logging before leaving the directory, so the next test starts with logging off; the
  // first test relies on this.
  void TearDown() override {
    StopLogging();
    fs::current_path(saved_);
    fs::remove_all(dir_);
  }
  // Binary mode keeps the "\r\n" line ends intact for the comparisons.
  static std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path saved_, dir_;
  TDateTime when_ = 0;
  ManualClock clock_;
};

TEST_F(OpcLogging, OffByDefaultSoTheEntryPointsWriteNothing) {
  EXPECT_FALSE(LoggingActive());
  // With logging off, both Log and LogException return without creating the file.
  Log("message");
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    LogException("sOPC.ItemRead");
  }
  EXPECT_FALSE(fs::exists("OPCLog.txt"));
}

TEST_F(OpcLogging, SetupWithTheLogSwitchStartsTheFileWithATimestampedStartLog) {
  sOPC engine(clock_);
  // The last Setup argument switches logging on, and the file begins with a timestamped "Start
  // Log" line; each line has the form time "->" message.
  engine.Setup("Vanta.OPC.SNMP", "test server", false, true);
  ASSERT_TRUE(LoggingActive());
  Log("init OPC Group");
  EXPECT_EQ(Contents("OPCLog.txt"),
            "04.03.2026 05:06:07->Start Log\r\n04.03.2026 05:06:07->init OPC Group\r\n");
}

TEST_F(OpcLogging, StartingTwiceKeepsTheFirstLogger) {
  StartLogging("OPCLog.txt", clock_);
  // A second StartLogging is ignored, so neither its file name nor a second "Start Log" appears.
  StartLogging("Other.txt", clock_);
  Log("x");
  EXPECT_FALSE(fs::exists("Other.txt"));
  EXPECT_EQ(Contents("OPCLog.txt"), "04.03.2026 05:06:07->Start Log\r\n04.03.2026 05:06:07->x\r\n");
}

TEST_F(OpcLogging, ExceptionLinesCarryTimeAddressPlaceAndMessage) {
  StartLogging("OPCLog.txt", clock_);
  try {
    throw std::runtime_error("handler failed");
  } catch (...) {
    LogException("sOPCGroup.Timer 1");
  }
  const std::string text = Contents("OPCLog.txt");
  const std::string second = text.substr(text.find("\r\n") + 2);
  // An exception line repeats the time after "->", then gives an uppercase hexadecimal address,
  // the place, " - " and the exception's message.
  const std::string prefix = "04.03.2026 05:06:07->04.03.2026 05:06:07 ";
  ASSERT_EQ(second.substr(0, prefix.size()), prefix);
  const std::string rest = second.substr(prefix.size());
  const std::size_t space = rest.find(' ');
  EXPECT_GE(space, 8u) << "the address has at least 8 hexadecimal digits";
  EXPECT_EQ(rest.substr(0, space).find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(rest.substr(space), " sOPCGroup.Timer 1 - handler failed\r\n");
}

TEST_F(OpcLogging, ADeletedFileIsRecreatedByTheNextLine) {
  StartLogging("OPCLog.txt", clock_);
  // Each line opens, appends to and closes the file, so the next line recreates it, without a new
  // "Start Log".
  fs::remove("OPCLog.txt");
  Log("again");
  EXPECT_EQ(Contents("OPCLog.txt"), "04.03.2026 05:06:07->again\r\n");
}

TEST_F(OpcLogging, LinesWaitForTheFlushThresholdAndAreWrittenOldestFirst) {
  // A TLogging used directly holds lines until the threshold is reached, then writes them oldest
  // first without a timestamp prefix.
  TLogging log("buffered.txt", clock_);
  log.SetFlushThreshold(3);
  log.Log("one");
  log.Log("two");
  EXPECT_FALSE(fs::exists("buffered.txt"));
  log.Log("three");
  EXPECT_EQ(Contents("buffered.txt"), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(OpcLogging, AFileThatCannotBeOpenedIsReportedOnStandardErrorAndLoggingGoesOn) {
  // Each failed write reports EISDIR on standard error, once for "Start Log" and once for "lost",
  // and logging stays active.
  fs::create_directory("OPCLog.txt");  // a directory cannot be opened for appending
  ::testing::internal::CaptureStderr();
  StartLogging("OPCLog.txt", clock_);
  Log("lost");
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "WriteToLogFile 4 Error: " + std::to_string(EISDIR) + "\n" +
                        "WriteToLogFile 4 Error: " + std::to_string(EISDIR) + "\n");
  EXPECT_TRUE(LoggingActive());
}

}  // namespace
}  // namespace vanta
