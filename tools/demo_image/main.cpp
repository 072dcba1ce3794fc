// Writes the demo firmware image: the same bytes on every build, shaped to exercise the transfer.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    // Another version makes a newer image for the installer's upgrade, whose bytes differ in those six.
    const char* version = argc == 3 ? argv[2] : "2.10.4";
    if ((argc != 2 && argc != 3) || std::strlen(version) != 6) {
        std::fprintf(stderr, "usage: make-demo-image OUTPUT [VERSION, six characters; 2.10.4 by default]\n");
        return 2;
    }
    constexpr int Size = 85032; // 83 whole blocks and a partial one
    std::vector<std::uint8_t> image(Size);
    std::uint32_t state = 0x1234567u;
    for (auto& b : image) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 16);
    }
    for (int i = 0; i < 16; ++i)
        image[i] = static_cast<std::uint8_t>(0xC0 + i);
    const char name[] = "TAVRO";
    image[16] = 5;
    for (int i = 0; i < 5; ++i)
        image[17 + i] = static_cast<std::uint8_t>(name[i]);
    image[22] = 6;
    for (int i = 0; i < 6; ++i)
        image[23 + i] = static_cast<std::uint8_t>(version[i]);
    auto block = [&](int i) { return image.begin() + i * 1024; };
    for (int i : {10, 11, 12, 40})
        std::fill(block(i), block(i) + 1024, 0xFF);      // empty blocks: never sent
    std::fill(block(20), block(20) + 1024, 0x00);        // all zero: sent like any other
    std::fill(block(30), block(30) + 1023, 0xFF);        // only its last byte is not 0xFF
    block(30)[1023] = 0x42;

    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(image.data(), 1, image.size(), out) != image.size() || std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
