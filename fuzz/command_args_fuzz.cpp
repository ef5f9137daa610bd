// A command's arguments as a page sends them: any JSON, read by key and type.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/json/json.hpp"
#include "main/commands/command_args.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // With exceptions off, invalid JSON comes back as a discarded value instead of throwing; such
  // inputs end here.
  fw::Json args =
      fw::Json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
  if (args.is_discarded()) return 0;
  fw::InvokeCall call;
  call.command = "fuzzed_command";
  call.args = std::move(args);
  telvanor::CommandArgs reader(call);
  // Every key is read with every accessor, so each value meets all the types the reader asks for.
  // The empty key covers a lookup of "".
  for (const char* key : {"url", "sourceId", "maxWidth", "fps", "maxWaitMs", "excludeCurrentProcess", ""}) {
    (void)reader.text(key);
    (void)reader.optional_text(key);
    (void)reader.u8(key);
    (void)reader.optional_u16(key);
    (void)reader.optional_u32(key);
    (void)reader.optional_bool(key);
  }
  return 0;
}
