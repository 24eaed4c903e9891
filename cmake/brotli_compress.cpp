// Build tool: brotli_compress IN OUT compresses IN into OUT at the highest quality.
#include <brotli/encode.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: brotli_compress IN OUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t out_len = BrotliEncoderMaxCompressedSize(data.size());
    // A zero size bound still yields a 16-byte buffer, so the encoder always gets a non-empty
    // output area.
    std::vector<uint8_t> out(out_len ? out_len : 16);
    // out_len goes in as the buffer's capacity and comes back from BrotliEncoderCompress as the
    // number of bytes written.
    out_len = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &out_len, out.data())) {
        std::cerr << "compression failed\n";
        return 1;
    }
    std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out_len));
    // The stream's state covers both opening OUT and the write, so either failure gives exit
    // status 1.
    return o ? 0 : 1;
}
