// The zelto program's entry.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::printf("zelto 0.1.9: runs AI agents on this computer\n\nUsage: zelto <COMMAND>\n");
    return 0;
  }
  std::fprintf(stderr, "Error: zelto %s is not available in this build yet.\n", argv[1]);
  return 1;
}
