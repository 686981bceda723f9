// Runtime support: error record, log, arena, string builder, shims, interruption.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

#include "vexo.h"
#include "vexo_test_support.hpp"

using vexo_test::log_capture;

// A fresh thread has an untouched error record, because each thread keeps its own record and the
// main thread may still hold errors from earlier tests. On that fresh thread the detail reads
// "Success" and the message reads "No error".
TEST(ErrorRecord, FreshThreadAndEmptyMessages) {
  std::string detail, error;
  std::thread([&] {
    detail = vexo_get_error_detail();
    error = vexo_get_error();
  }).join();
  EXPECT_EQ(detail, "Success");
  EXPECT_EQ(error, "No error");

  // A null message makes the detail fall back to the code's own text. vexo_get_error keeps
  // returning "No error", and vexo_error_code reports the new code.
  vexo_set_error_detail(VEXO_ERR_INVALID_ARG, nullptr);
  EXPECT_STREQ(vexo_get_error_detail(), "Invalid argument");
  EXPECT_STREQ(vexo_get_error(), "No error");
  EXPECT_EQ(vexo_error_code(), VEXO_ERR_INVALID_ARG);
  // Clearing returns the code to VEXO_OK, so later tests on this thread start clean.
  vexo_error_clear();
  EXPECT_EQ(vexo_get_last_error(), VEXO_OK);
}

TEST(ErrorRecord, TruncatesAndFormats) {
  std::string long_text(300, 'x');
  // Of the 300 characters passed in, only the first 255 are kept in the detail.
  vexo_set_error(VEXO_ERR_PARSE_ERROR, "%s", long_text.c_str());
  EXPECT_EQ(std::string(vexo_get_error_detail()), long_text.substr(0, 255));
  // The message is formatted printf-style, %zu included, and vexo_error returns that same
  // formatted text.
  vexo_set_error_detail(VEXO_ERR_INVALID_ID, "f: index %d of %zu", 7, (size_t)3);
  EXPECT_STREQ(vexo_error(), "f: index 7 of 3");
}

// Each thread owns its record: the other thread's OVERFLOW never replaces the main thread's EMPTY
// code or its "main thread" message.
TEST(ErrorRecord, ThreadsDoNotSeeEachOther) {
  vexo_set_error_detail(VEXO_ERR_EMPTY, "main thread");
  int other_code = -1;
  std::thread([&] {
    vexo_set_error_detail(VEXO_ERR_OVERFLOW, "other thread");
    other_code = vexo_get_last_error();
  }).join();
  EXPECT_EQ(other_code, VEXO_ERR_OVERFLOW);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_EMPTY);
  EXPECT_STREQ(vexo_get_error(), "main thread");
}

TEST(ErrorRecord, CodeTexts) {
  // Codes with no entry of their own, whether above the known range or negative, all read "Unknown
  // error".
  struct Case { int code; const char* text; } const cases[] = {
      {VEXO_OK, "Success"}, {VEXO_ERR_NULL_ARG, "NULL argument"}, {VEXO_ERR_INTERRUPTED, "Operation interrupted"},
      {VEXO_ERR_OVERFLOW, "Buffer overflow"}, {18, "Unknown error"}, {99, "Unknown error"}, {-1, "Unknown error"}};
  for (const auto& c : cases) EXPECT_STREQ(vexo_error_string(c.code), c.text) << c.code;
}

// Writes to a temporary file target and returns what arrived.
static std::string log_to_file(int level, int show_location, void (*emit)()) {
  char path[VEXO_TMPFILE_PATH_SIZE];
  FILE* f = vexo_tmpfile(path);
  EXPECT_NE(f, nullptr);
  // The level is saved and restored, and the location switch and file target are reset. Each call
  // therefore leaves the global log settings as it found them for the next test.
  int saved = vexo_log_get_level();
  vexo_log_set_level(level);
  vexo_log_show_location(show_location);
  vexo_log_set_file(f);
  emit();
  // The target is detached before fclose, so no later log line is written to a closed stream.
  vexo_log_set_file(nullptr);
  vexo_log_show_location(0);
  vexo_log_set_level(saved);
  std::fclose(f);
  std::string text;
  // Reading back by path after the write handle is closed means everything written has reached the
  // file. A file that fails to open yields an empty string.
  if (FILE* in = std::fopen(path, "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, in)) text += buf;
    std::fclose(in);
  }
  std::remove(path);
  return text;
}

TEST(Log, LevelsAndLocation) {
  // INFO is below the WARN threshold and writes nothing. The level tag is padded to five
  // characters, so WARN appears as "[WARN ] ".
  EXPECT_EQ(log_to_file(VEXO_LOG_LEVEL_WARN, 0, [] { VEXO_LOG_INFO("quiet"); }), "");
  EXPECT_EQ(log_to_file(VEXO_LOG_LEVEL_WARN, 0, [] { VEXO_LOG_WARN("loud %d", 3); }), "[WARN ] loud 3\n");
  // With locations on, the DEBUG line carries "(file:line)" after its tag, but the WARN line does
  // not, as the last check confirms.
  std::string text = log_to_file(VEXO_LOG_LEVEL_DEBUG, 1, [] {
    VEXO_LOG_DEBUG("with place");
    VEXO_LOG_WARN("without place");
  });
  EXPECT_NE(text.find("[DEBUG] (test_util.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find("[WARN ] without place\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(") without place"), std::string::npos) << text;
}

TEST(Log, CallbackTakesEverythingAndLevelMirrors) {
  // While the capture's callback is installed, lines go to it and none reach the file target.
  // g_vexo_log_level follows the level the capture set, and DEBUG is still filtered at INFO.
  std::string written = log_to_file(VEXO_LOG_LEVEL_INFO, 0, [] {
    log_capture capture(VEXO_LOG_LEVEL_INFO);
    EXPECT_EQ(g_vexo_log_level, VEXO_LOG_LEVEL_INFO);
    VEXO_LOG_INFO("to the callback");
    VEXO_LOG_DEBUG("filtered");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"to the callback"});
  });
  EXPECT_EQ(written, "");
}

TEST(Arena, AllocationRules) {
  arena_t arena;
  // A zero block size is refused; 1024 is then used for the rest of the test.
  ASSERT_FALSE(arena_init_with_size(&arena, 0));
  ASSERT_TRUE(arena_init_with_size(&arena, 1024));
  // A zero-byte request and a null arena both give null.
  EXPECT_EQ(arena_alloc_align(&arena, 0, 8), nullptr);
  EXPECT_EQ(arena_alloc_align(nullptr, 8, 8), nullptr);

  auto* a = static_cast<unsigned char*>(arena_alloc_align(&arena, 10, 64));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
  // A request above the block size gets a block of twice its size.
  size_t before = arena_total_allocated(&arena);
  // 5000 bytes exceed the 1024-byte block, so exactly 10000 more bytes show in the total.
  ASSERT_NE(arena_alloc_align(&arena, 5000, 8), nullptr);
  EXPECT_EQ(arena_total_allocated(&arena), before + 10000);
  EXPECT_EQ(arena_strdup(&arena, nullptr), nullptr);
  EXPECT_STREQ(arena_strdup(&arena, "pin"), "pin");
  // SIZE_MAX can never be satisfied: a clean failure, not a wrapped size.
  EXPECT_EQ(arena_alloc_align(&arena, SIZE_MAX, 8), nullptr);
  arena_free(&arena);
  // After arena_free the total drops back to 0.
  EXPECT_EQ(arena_total_allocated(&arena), 0u);
}

TEST(Arena, ResetKeepsBlocksZeroedAndBounded) {
  arena_t arena;
  ASSERT_TRUE(arena_init_with_size(&arena, 256));
  size_t high_water = 0;
  for (int cycle = 0; cycle < 50; ++cycle) {
    for (int i = 0; i < 20; ++i) {
      auto* p = static_cast<unsigned char*>(arena_alloc(&arena, 100));
      ASSERT_NE(p, nullptr);
      // Every allocation must come back zeroed even though the previous cycle filled the same
      // memory with 0xAB, so reused space is cleared before it is handed out again.
      for (int k = 0; k < 100; ++k) ASSERT_EQ(p[k], 0) << "cycle " << cycle;
      std::memset(p, 0xAB, 100);
    }
    size_t total = arena_total_allocated(&arena);
    EXPECT_GE(total, high_water);  // never decreases before arena_free
    // From the second cycle on, the same 20 allocations fit in the blocks kept by reset, so the
    // total stays at the first cycle's level.
    if (cycle > 0) EXPECT_EQ(total, high_water) << "kept blocks are reused";
    high_water = total;
    arena_reset(&arena);
    EXPECT_EQ(arena_used(&arena), 0u);
  }
  arena_free(&arena);
}

TEST(StrBuilder, BufferModeGrowthAndStickyError) {
  arena_t arena;
  ASSERT_TRUE(arena_init(&arena));
  str_builder_t sb;
  // Capacity 0 starts with no buffer; the first character grows it to 256.
  str_builder_init(&sb, &arena, 0);
  EXPECT_TRUE(str_builder_putc(&sb, 'a'));
  EXPECT_EQ(sb.capacity, 256u);
  // Null text is accepted as writing nothing, which is why the final length is 23.
  EXPECT_TRUE(str_builder_puts(&sb, nullptr));
  EXPECT_TRUE(str_builder_write(&sb, nullptr, 5));
  EXPECT_TRUE(str_builder_int(&sb, -42));
  EXPECT_TRUE(str_builder_double(&sb, 0.1, 17));
  // The 23 characters are "a", then "-42", then the 19 characters of 0.1 printed to 17 significant
  // digits. Adding 1000 gives the 1023 that finish returns.
  EXPECT_STREQ(str_builder_get(&sb), "a-420.10000000000000001");
  std::string big(1000, 'z');
  EXPECT_TRUE(str_builder_puts(&sb, big.c_str()));
  EXPECT_EQ(str_builder_finish(&sb), 23u + 1000u);

  str_builder_t orphan;
  // With no arena the first write fails. The error flag then stays set so later writes fail too,
  // and only str_builder_reset clears it.
  str_builder_init(&orphan, nullptr, 0);
  EXPECT_FALSE(str_builder_puts(&orphan, "x"));
  EXPECT_TRUE(str_builder_error(&orphan));
  EXPECT_FALSE(str_builder_puts(&orphan, "x"));
  str_builder_reset(&orphan);
  EXPECT_FALSE(str_builder_error(&orphan));
  arena_free(&arena);
}

TEST(StrBuilder, FailedFormatIsSticky) {
  arena_t arena;
  ASSERT_TRUE(arena_init(&arena));
  str_builder_t sb;
  str_builder_init(&sb, &arena, 16);
  // A wide character with no multibyte form in the C locale makes vsnprintf fail.
  const wchar_t bad[] = {(wchar_t)0xD800, 0};
  EXPECT_FALSE(str_builder_printf(&sb, "%ls", bad));
  EXPECT_TRUE(str_builder_error(&sb));
  // Once formatting has failed, the builder refuses further writes.
  EXPECT_FALSE(str_builder_puts(&sb, "x"));
  arena_free(&arena);
}

TEST(StrBuilder, StreamMode) {
  str_builder_t zero;
  str_builder_init_stream(&zero, 0, stdout);
  EXPECT_TRUE(str_builder_error(&zero));  // a 0-byte buffer could never grow
  str_builder_destroy(&zero);

  char path[VEXO_TMPFILE_PATH_SIZE];
  FILE* f = vexo_tmpfile(path);
  ASSERT_NE(f, nullptr);
  str_builder_t sb;
  // A 4-byte buffer is flushed to the file as it fills. Text longer than the buffer still arrives
  // in order, and capacity stays at most 64 rather than growing with the data.
  str_builder_init_stream(&sb, 4, f);
  EXPECT_TRUE(str_builder_puts(&sb, "ab"));
  EXPECT_TRUE(str_builder_puts(&sb, "a longer text than the buffer"));
  EXPECT_TRUE(str_builder_printf(&sb, " %d", 17));
  EXPECT_LE(sb.capacity, 64u);
  // Flush pushes out what is still buffered, so the file holds the three pieces joined: "ab", the
  // longer text, and " 17".
  EXPECT_TRUE(str_builder_flush(&sb));
  str_builder_destroy(&sb);
  std::fclose(f);
  FILE* in = std::fopen(path, "r");
  char buf[128] = {0};
  ASSERT_NE(std::fgets(buf, sizeof buf, in), nullptr);
  std::fclose(in);
  std::remove(path);
  EXPECT_STREQ(buf, "aba longer text than the buffer 17");
}

TEST(Compat, CaseInsensitiveCompare) {
  // Null equals null and sorts before any string; non-null strings are compared with ASCII case
  // folded.
  EXPECT_EQ(vexo_strcasecmp(nullptr, nullptr), 0);
  EXPECT_EQ(vexo_strcasecmp(nullptr, "a"), -1);
  EXPECT_EQ(vexo_strcasecmp("a", nullptr), 1);
  EXPECT_EQ(vexo_strcasecmp("Fe", "fE"), 0);
  EXPECT_LT(vexo_strcasecmp("abc", "ABD"), 0);
  EXPECT_EQ(vexo_strncasecmp("LAT=1", "lat=2", 4), 0);
  // A zero length compares nothing and reports equal.
  EXPECT_EQ(vexo_strncasecmp("x", "y", 0), 0);
  // Only ASCII letters fold.
  EXPECT_NE(vexo_strcasecmp("\xC3\x89", "\xC3\xA9"), 0);
}

TEST(Compat, TempFileAndDirectory) {
  char path[VEXO_TMPFILE_PATH_SIZE];
  FILE* f = vexo_tmpfile(path);
  ASSERT_NE(f, nullptr);
  // Temporary files are created in /tmp with names starting "vexo_".
  EXPECT_EQ(std::strncmp(path, "/tmp/vexo_", 10), 0);
  std::fclose(f);

  vexo_dir_t* dir = vexo_dir_open("/tmp");
  ASSERT_NE(dir, nullptr);
  std::set<std::string> names;
  while (const char* name = vexo_dir_next(dir)) names.insert(name);
  vexo_dir_close(dir);
  // path + 5 skips "/tmp/", leaving the bare name the directory listing returns; "." is listed as
  // well.
  EXPECT_TRUE(names.count(path + 5)) << path;
  EXPECT_TRUE(names.count("."));
  std::remove(path);
  // A null path and a missing directory both give null. The string from vexo_strdup is released by
  // the caller with free.
  EXPECT_EQ(vexo_dir_open(nullptr), nullptr);
  EXPECT_EQ(vexo_dir_open("/no/such/dir"), nullptr);
  char* copy = vexo_strdup("abc");
  EXPECT_STREQ(copy, "abc");
  free(copy);
  EXPECT_EQ(vexo_strdup(nullptr), nullptr);
}

TEST(Interrupt, FlagSetFromAnotherThread) {
  vexo_clear_interrupt();
  EXPECT_FALSE(vexo_interrupted());
  // A flag set on another thread is seen on this one, unlike the per-thread error record.
  std::thread([] { vexo_interrupt(); }).join();
  EXPECT_TRUE(vexo_interrupted());
  vexo_clear_interrupt();
  EXPECT_FALSE(vexo_interrupted());
}
