// The EXIF thumbnail reader on hostile bytes: the input is read once as a raw response (header scanner and
// header fields) and once as the start of a JPEG file (APP0/APP1 parser), each bounded as on the network.
#include "photo/RBJPEGThumbFileParser.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    {
        zm::photo::MemorySource in(data, size);
        auto header = zm::photo::scanRawHeader(in, RBJPEGThumbFileParser::kWorkBufferSize);
        if (header) {
            // What follows the header is the body the reader would parse.
            zm::photo::LimitedSource body(in, RBJPEGThumbFileParser::kThumbRangeBytes);
            RBJPEGThumbFileParser p;
            auto t = p.parseJpeg(body);
            if (t && (t->size() != static_cast<size_t>(p.thumbDataLength()) || t->empty())) __builtin_trap();
        }
    }
    {
        zm::photo::MemorySource in(data, size);
        zm::photo::LimitedSource limited(in, RBJPEGThumbFileParser::kThumbRangeBytes);
        RBJPEGThumbFileParser p;
        auto t = p.parseJpeg(limited);
        if (t && t->size() > RBJPEGThumbFileParser::kWorkBufferSize) __builtin_trap();
        // A pixel block is exactly its width x height RGB triples; an embedded JPEG has no block size.
        if (t && p.pixelBlockWidth() > 0 &&
            t->size() != 3u * static_cast<size_t>(p.pixelBlockWidth()) * static_cast<size_t>(p.pixelBlockHeight()))
            __builtin_trap();
        if ((p.pixelBlockWidth() > 0) != (p.pixelBlockHeight() > 0)) __builtin_trap();
    }
    (void)zm::photo::parseRawHeader(std::string(reinterpret_cast<const char*>(data), size));
    (void)zm::photo::rawTarget(std::string(reinterpret_cast<const char*>(data), size), 8080);
    return 0;
}
