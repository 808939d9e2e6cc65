// pipewell: copies standard input, byte for byte, into the file named by its first argument.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

constexpr size_t kCopyBufferSize = 0x100000;

void usage()
{
    fputs("Usage: pipewell <fname>\n", stdout);
}

// Writes all `count` bytes; 0 on success, 1 after a stream error (reported here).
int write_safe(FILE* out, const unsigned char* bytes, unsigned int count)
{
    while (count > 0) {
        size_t written = fwrite(bytes, 1, count, out);
        if (ferror(out)) {
            fputs("Failed to write\n", stderr);
            return 1;
        }
        bytes += written;
        count -= static_cast<unsigned int>(written);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Allocated first and kept until the process ends.
    unsigned char* buffer = static_cast<unsigned char*>(malloc(kCopyBufferSize));
    if (buffer == nullptr) {
        fprintf(stderr, "Failed to allocate %zu bytes\n", kCopyBufferSize);
        return 5;
    }
    if (argc < 2) {
        usage();
        return 1;
    }
    if (_setmode(_fileno(stdin), _O_BINARY) == -1) {
        fputs("Failed to change the stdin mode\n", stderr);
        return 4;
    }
    FILE* out = fopen(argv[1], "wb");
    if (out == nullptr) {
        fprintf(stderr, "Failed to open %s\n", argv[1]);
        return 3;
    }
    while (!feof(stdin)) {
        size_t got = fread(buffer, 1, kCopyBufferSize, stdin);
        if (ferror(stdin)) {
            fputs("Failed to read form stdin\n", stderr);
            fclose(out);
            return 3;
        }
        if (write_safe(out, buffer, static_cast<unsigned int>(got)) != 0) {
            fclose(out);
            return 3;
        }
    }
    // Bytes still in the stream's buffer must reach the file before success is reported.
    if (fflush(out) != 0) {
        fputs("Failed to write\n", stderr);
        fclose(out);
        return 3;
    }
    fclose(out);
    return 0;
}
