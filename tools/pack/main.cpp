// tavro-pack: appends a firmware container to a copy of the updater.
#include "tools/pack/PackContainer.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#ifndef _WIN32
#include <sys/stat.h>
#endif

// Printed to stdout for -h and to stderr after a usage error. The limits are typed out here, so a
// change of MaxImage, MaxProgram or the container layout has to be repeated in this text.
static const char* const Help =
    "Usage: tavro-pack UPDATER FIRMWARE -o OUTPUT\n"
    "\n"
    "Copies the updater program UPDATER to OUTPUT and appends the firmware image FIRMWARE to it as a\n"
    "container, which the updater finds in its own file, shows the version of and writes to the radio:\n"
    "\n"
    "  offset 0   5 bytes  marker \"HTRSW\"\n"
    "  offset 5   4 bytes  payload length L, little-endian\n"
    "  offset 9   4 bytes  reserved, zero\n"
    "  offset 13  L bytes  the image, byte i XORed with ((i mod 256) XOR KEY1) + KEY2, mod 256\n"
    "\n"
    "KEY1 and KEY2 are the image-key constants built into this packer and into the updater\n"
    "(CMake cache variables TAVRO_IMAGE_KEY1 and TAVRO_IMAGE_KEY2); both must be built alike.\n"
    "\n"
    "Refused, with a non-zero exit:\n"
    "  - a firmware that is empty or all 0xFF (the updater would write nothing);\n"
    "  - a firmware larger than 262,144 bytes (the updater's image buffer);\n"
    "  - an updater that already holds the marker anywhere (the new container would be shadowed);\n"
    "  - an output larger than 4,194,305 bytes (the updater reads no more of its own file);\n"
    "  - an input that cannot be read, or an output that cannot be written.\n"
    "\n"
    "It prints the version the image carries (count byte at offset 22 and the characters after it)\n"
    "and warns when that count is not 6, since the updater then shows no version.\n";

// False when the file does not open, with out left as it was. An empty file succeeds with an empty
// vector; for the firmware, RefusalReason turns that into a refusal.
static bool ReadAll(const char* path, std::vector<std::uint8_t>* out)
{
    // Binary mode keeps Windows from translating line ends and from stopping at a 0x1A byte.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Exits with 2 for bad arguments, 1 for a file error or a refusal and 0 otherwise. OUTPUT is not
// opened until both inputs are read and accepted, so a refused pair leaves an existing file there
// alone.
int main(int argc, char** argv)
{
    const char* inputs[2] = {nullptr, nullptr};
    const char* output = nullptr;
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(Help, stdout);
            return 0;
        }
        // A last -o without a name fails this test and ends as an unexpected argument, because it
        // starts with a dash. Given twice, the later name wins.
        if (a == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (count < 2 && !a.empty() && a[0] != '-') {
            inputs[count++] = argv[i];
        } else {
            std::fprintf(stderr, "tavro-pack: unexpected argument '%s'\n\n%s", argv[i], Help);
            return 2;
        }
    }
    if (count != 2 || !output) {
        std::fprintf(stderr, "%s", Help);
        return 2;
    }
    std::vector<std::uint8_t> updater, image;
    if (!ReadAll(inputs[0], &updater)) {
        std::fprintf(stderr, "tavro-pack: cannot read the updater %s: %s\n", inputs[0], std::strerror(errno));
        return 1;
    }
    if (!ReadAll(inputs[1], &image)) {
        std::fprintf(stderr, "tavro-pack: cannot read the firmware %s: %s\n", inputs[1], std::strerror(errno));
        return 1;
    }
    const std::string refusal = pack::RefusalReason(updater, image);
    if (!refusal.empty()) {
        std::fprintf(stderr, "tavro-pack: refused: %s\n", refusal.c_str());
        return 1;
    }
    // A count other than 6 only brings a warning; the packing goes on.
    bool wellFormed = false;
    const std::string version = pack::ImageVersion(image, &wellFormed);
    std::printf("firmware version: %s\n", version.c_str());
    if (!wellFormed)
        std::fprintf(stderr, "tavro-pack: warning: the version count byte at offset 22 is not 6; the updater will show \"None\"\n");

    const std::vector<std::uint8_t> container = pack::MakeContainer(image, TAVRO_PACK_KEY1, TAVRO_PACK_KEY2);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(updater.data()), static_cast<std::streamsize>(updater.size()));
    out.write(reinterpret_cast<const char*>(container.data()), static_cast<std::streamsize>(container.size()));
    // Buffered bytes may reach the disk only here, so a full disk can show up as late as this;
    // that is why the stream is tested after close.
    out.close();
    if (!out) {
        std::fprintf(stderr, "tavro-pack: cannot write %s\n", output);
        // A half-written updater is not to be left behind.
        std::remove(output);
        return 1;
    }
#ifndef _WIN32
    struct stat st;
    // The mask drops the file type and keeps the permission bits: 0100755 becomes 0755. If stat
    // fails, the output keeps the mode it was created with.
    if (::stat(inputs[0], &st) == 0)
        ::chmod(output, st.st_mode & 07777); // runnable like the updater it came from
#endif
    std::printf("packed %zu bytes of firmware into %s (%zu bytes)\n", image.size(), output, updater.size() + container.size());
    return 0;
}
