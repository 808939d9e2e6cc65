// The log: where it goes, which lines pass the filter, and the line format.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <glib/gstdio.h>

#include "tidewell.h"

namespace {

std::string read_file(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Log : public ::testing::Test {
protected:
  void SetUp() override {
    dir = g_dir_make_tmp("twlogXXXXXX", NULL);
    ASSERT_NE(dir, nullptr);
    setenv("ProgramData", dir, 1);
    unsetenv("TW_DEBUG");
  }
  void TearDown() override {
    if (tw_logfp != NULL)
      fclose(tw_logfp);
    tw_logfp = NULL;
    gchar *path = g_build_filename(dir, "tidewell.log", NULL);
    g_unlink(path);
    g_free(path);
    g_rmdir(dir);
    g_free(dir);
  }
  std::string log() {
    gchar *path = g_build_filename(dir, "tidewell.log", NULL);
    std::string text = read_file(path);
    g_free(path);
    return text;
  }
  gchar *dir = NULL;
};

TEST_F(Log, level_words_and_filter) {
  struct Case {
    int level;
    bool verbose;
    const char *line; // expected text after the time stamp; nullptr: dropped
  } cases[] = {
      {G_LOG_LEVEL_ERROR, false, "ERROR: m"},
      {G_LOG_LEVEL_CRITICAL, false, "CRIT: m"},
      {G_LOG_LEVEL_WARNING, false, "WARN: m"},
      {G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE, false, "WARN: m"},
      {G_LOG_LEVEL_MESSAGE, false, "MSG: m"},
      {G_LOG_LEVEL_INFO, false, nullptr},
      {G_LOG_LEVEL_DEBUG, false, nullptr},
      {G_LOG_LEVEL_INFO, true, "INFO: m"},
      {G_LOG_LEVEL_DEBUG, true, "DEBUG: m"},
      {1 << 10, false, "INFO: m"}, // a user-defined level
  };
  tw_log_init();
  ASSERT_NE(tw_logfp, nullptr);
  for (auto &c : cases) {
    tw_log_verbose = c.verbose;
    long before = ftell(tw_logfp);
    tw_log_handler("Domain", (GLogLevelFlags)c.level, "m", NULL);
    std::string added = log().substr((size_t)before);
    if (c.line == nullptr) {
      EXPECT_EQ(added, "") << c.level;
    } else {
      std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )" + std::string(c.line) + "\n");
      EXPECT_TRUE(std::regex_match(added, line)) << c.level << ": " << added;
    }
  }
  long before = ftell(tw_logfp);
  tw_log_handler(NULL, G_LOG_LEVEL_WARNING, NULL, NULL);
  EXPECT_TRUE(g_str_has_suffix(log().substr((size_t)before).c_str(), " WARN: \n"));
}

TEST_F(Log, control_bytes_are_escaped_so_one_message_is_one_line) {
  struct Case {
    const char *message, *text;
  } cases[] = {
      {"exec cmd=/bin/true\n2099-01-01 00:00:00.000 MSG: forged line",
       "exec cmd=/bin/true\\n2099-01-01 00:00:00.000 MSG: forged line"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"\x01\x1b[31m\x1f", "\\x01\\x1b[31m\\x1f"},
      {"C:\\Windows\\System32 \xc3\xa9 ~\x7f", "C:\\Windows\\System32 \xc3\xa9 ~\x7f"}, // unchanged
  };
  tw_log_init();
  ASSERT_NE(tw_logfp, nullptr);
  for (auto &c : cases) {
    long before = ftell(tw_logfp);
    tw_log_handler(NULL, G_LOG_LEVEL_MESSAGE, c.message, NULL);
    std::string added = log().substr((size_t)before);
    EXPECT_EQ(added.substr(added.find(" MSG: ") + 6), std::string(c.text) + "\n") << c.message;
  }
}

TEST_F(Log, settings_from_the_environment) {
  tw_log_init();
  EXPECT_FALSE(tw_log_verbose);
  fclose(tw_logfp);
  setenv("TW_DEBUG", "", 1); // an empty value counts
  tw_log_init();
  EXPECT_TRUE(tw_log_verbose);
  g_message("appended");
  EXPECT_NE(log().find("MSG: appended\n"), std::string::npos);
}

} // namespace
