// fopen_s and _wfopen_s: Windows text mode (CR LF), binary mode, _setmode on an open stream, errors.
#include "machine_fixture.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <errno.h>

namespace {

class TextModeTest : public MachineTest {
protected:
    std::string ReadAll(const char* path, const char* mode, size_t buffer_size = BUFSIZ)
    {
        FILE* file = nullptr;
        EXPECT_EQ(fopen_s(&file, path, mode), 0);
        if (file == nullptr) {
            return "<not opened>";
        }
        setvbuf(file, nullptr, _IOFBF, buffer_size);
        std::string contents;
        for (int c = fgetc(file); c != EOF; c = fgetc(file)) {
            contents += static_cast<char>(c);
        }
        fclose(file);
        return contents;
    }
};

TEST_F(TextModeTest, WritingInTextModeEndsLinesWithCrLf)
{
    FILE* file = nullptr;
    ASSERT_EQ(fopen_s(&file, "C:\\Windows\\log.txt", "w"), 0);
    fputs("first\nsecond\n\nlast", file);
    fprintf(file, " %d\n", 3);
    fclose(file);
    EXPECT_EQ(ReadLinuxFile("Windows/log.txt"), "first\r\nsecond\r\n\r\nlast 3\r\n");

    ASSERT_EQ(_wfopen_s(&file, u"C:\\WINDOWS\\LOG.TXT", u"a"), 0);  // appends, through a name of another case
    fputs("more\n", file);
    fclose(file);
    EXPECT_EQ(ReadLinuxFile("Windows/log.txt"), "first\r\nsecond\r\n\r\nlast 3\r\nmore\r\n");

    ASSERT_EQ(fopen_s(&file, "C:\\Windows\\raw.bin", "wb"), 0);
    fputs("a\nb\n", file);
    fclose(file);
    EXPECT_EQ(ReadLinuxFile("Windows/raw.bin"), "a\nb\n");
}

TEST_F(TextModeTest, ReadingInTextModeTurnsCrLfIntoLfAndStopsAtCtrlZ)
{
    WriteLinuxFile("in.txt", std::string("one\r\ntwo\rthree\r\n\r\r\nend\x1A" "after"));
    // A buffer of one byte puts every CR at the end of a read: the look-ahead must handle it.
    for (size_t buffer_size : {size_t{1}, size_t{2}, size_t{BUFSIZ}}) {
        SCOPED_TRACE(buffer_size);
        EXPECT_EQ(ReadAll("C:\\in.txt", "r", buffer_size), "one\ntwo\rthree\n\r\nend");
        EXPECT_EQ(ReadAll("C:\\in.txt", "rt", buffer_size), "one\ntwo\rthree\n\r\nend");
        EXPECT_EQ(ReadAll("C:\\in.txt", "rb", buffer_size), std::string("one\r\ntwo\rthree\r\n\r\r\nend\x1A" "after"));
    }
    WriteLinuxFile("cr.txt", "ends with\r");
    EXPECT_EQ(ReadAll("C:\\cr.txt", "r", 1), "ends with\r");
}

TEST_F(TextModeTest, SetModeSwitchesAnOpenStream)
{
    FILE* file = nullptr;
    ASSERT_EQ(fopen_s(&file, "C:\\mode.txt", "w+"), 0);
    int descriptor = _fileno(file);
    ASSERT_GE(descriptor, 0);
    fputs("text\n", file);
    fflush(file);
    EXPECT_EQ(_setmode(descriptor, _O_BINARY), _O_TEXT);
    fputs("binary\n", file);
    fflush(file);
    EXPECT_EQ(_setmode(descriptor, _O_TEXT), _O_BINARY);
    rewind(file);
    char line[32];
    ASSERT_NE(fgets(line, sizeof line, file), nullptr);
    EXPECT_STREQ(line, "text\n");
    fclose(file);
    EXPECT_EQ(ReadLinuxFile("mode.txt"), "text\r\nbinary\n");
    EXPECT_EQ(_setmode(descriptor, 0x1234), -1);
}

struct OpenErrorCase {
    const char* path;
    const char* mode;
    int error;
};

TEST_F(TextModeTest, OpenErrorsAreErrnoValues)
{
    WriteLinuxFile("locked.txt", "x");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\locked.txt", FILE_ATTRIBUTE_READONLY));
    const OpenErrorCase cases[] = {
        {"C:\\missing.txt", "r", ENOENT},
        {"C:\\no\\folder.txt", "w", ENOENT},
        {"C:\\Windows", "r", EACCES},
        {"C:\\locked.txt", "a", EACCES},
        {"C:\\locked.txt", "r+", EACCES},
        {"C:\\locked.txt", "wx", EEXIST},
        {"C:\\any.txt", "q", EINVAL},
        {"C:\\any.txt", "rbt", EINVAL},
        {"C:\\bad|name", "w", EINVAL},
    };
    for (const OpenErrorCase& row : cases) {
        SCOPED_TRACE(std::string(row.path) + " " + row.mode);
        FILE* file = reinterpret_cast<FILE*>(1);
        EXPECT_EQ(fopen_s(&file, row.path, row.mode), row.error);
        EXPECT_EQ(file, nullptr);
    }
    FILE* file = nullptr;
    ASSERT_EQ(fopen_s(&file, "C:\\locked.txt", "r"), 0);  // reading a read-only file is fine
    fclose(file);
}

}  // namespace
