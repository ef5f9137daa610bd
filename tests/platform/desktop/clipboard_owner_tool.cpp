// Holds the clipboard for the end-to-end cases, as another program would:
//   clipboard_owner_tool text|latin1|silent|image TEXT
// Prints "ready" once it owns the clipboard, and holds it until its standard
// input closes.

#include <cstdio>
#include <cstring>
#include <string>

#include "base/text.hpp"
#include "clipboard_owner.hpp"

int main(int argc, char** argv) {
  using clipboard_test::Offer;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s text|latin1|silent|image TEXT\n", argv[0]);
    return 2;
  }
  Offer offer = Offer::kUtf8Text;
  if (std::strcmp(argv[1], "latin1") == 0) offer = Offer::kLatin1Only;
  if (std::strcmp(argv[1], "silent") == 0) offer = Offer::kSilent;
  if (std::strcmp(argv[1], "image") == 0) offer = Offer::kImageOnly;
  std::string bytes = argv[2];
  if (offer == Offer::kLatin1Only) {
    // The text comes as UTF-8; a Latin-1 owner holds it as ISO 8859-1 bytes.
    bytes.clear();
    for (char16_t unit : base::utf8_to_utf16(argv[2]))
      bytes.push_back(static_cast<char>(unit <= 0xFF ? unit : '?'));
  }
  clipboard_test::ClipboardOwner owner(offer, bytes);
  if (!owner.owns()) {
    std::fprintf(stderr, "could not take the clipboard\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (std::fgetc(stdin) != EOF) {
  }
  return 0;
}
