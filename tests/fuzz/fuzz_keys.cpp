// The terminal key decoder on any bytes, with a clock the input drives. The
// input is pairs: a byte from the terminal, then how many milliseconds passed
// before it came (low 7 bits; the top bit asks for a settling wait after the
// byte, as the key wait does when its timeout runs out). Checks:
//  - a step gives at most two codes, and the decoder settles at the end of input;
//  - a byte that comes when no sequence is held and that is no Esc passes
//    through as itself, first;
//  - bytes that come slower than the escape wait are never joined: every byte,
//    Esc included, gives itself, in order;
//  - bytes without any Esc give themselves, however fast they come.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/key_decoder.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_keys: %s\n", what);
    std::abort();
  }
}

void Gather(const platform::DecodedKeys& out, std::vector<uint8_t>& codes) {
  Check(out.count >= 0 && out.count <= 2, "a step gives more than two codes");
  for (int i = 0; i < out.count; ++i) codes.push_back(out.codes[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> bytes;
  platform::KeyDecoder decoder;
  std::vector<uint8_t> codes;
  uint64_t now = 0;
  bool has_esc = false;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    uint8_t byte = data[i];
    now += data[i + 1] & 0x7F;
    bytes.push_back(byte);
    has_esc |= byte == 0x1B;

    bool held = platform::KeyDecoderHolding(decoder);
    bool settled = held && now >= platform::KeyDecoderDeadline(decoder);
    platform::DecodedKeys out;
    platform::DecodeKeyByte(decoder, byte, now, out);
    if ((!held || settled) && byte != 0x1B) {
      // A settled lone Esc comes first, then the byte.
      int at = out.count > 0 && out.codes[0] == 0x1B && settled ? 1 : 0;
      Check(out.count > at && out.codes[at] == byte, "a plain byte does not pass through");
    }
    Gather(out, codes);

    if (platform::KeyDecoderHolding(decoder)) {
      Check(platform::KeyDecoderDeadline(decoder) == now + platform::kEscapeWaitMs,
            "the wait does not run from the last byte");
      platform::DecodedKeys early;
      platform::DecodeKeyWait(decoder, now + platform::kEscapeWaitMs - 1, early);
      Check(early.count == 0 && platform::KeyDecoderHolding(decoder),
            "settled before the deadline");
    }
    if (data[i + 1] & 0x80) {
      platform::DecodedKeys waited;
      now += platform::kEscapeWaitMs;
      platform::DecodeKeyWait(decoder, now, waited);
      Check(!platform::KeyDecoderHolding(decoder), "still held after the wait");
      Gather(waited, codes);
    }
  }
  platform::DecodedKeys last;
  platform::FinishKeyDecoder(decoder, last);
  Gather(last, codes);
  Check(!platform::KeyDecoderHolding(decoder), "held after the end of input");
  if (!has_esc) Check(codes == bytes, "bytes without an Esc are changed");

  // The same bytes, each after the escape wait has run out.
  platform::KeyDecoder slow;
  std::vector<uint8_t> slow_codes;
  uint64_t t = 0;
  for (uint8_t byte : bytes) {
    t += platform::kEscapeWaitMs;
    platform::DecodedKeys out;
    platform::DecodeKeyByte(slow, byte, t, out);
    Gather(out, slow_codes);
  }
  platform::DecodedKeys out;
  platform::FinishKeyDecoder(slow, out);
  Gather(out, slow_codes);
  Check(slow_codes == bytes, "bytes that come apart are joined");
  return 0;
}
