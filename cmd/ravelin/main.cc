// The process entry. Start-up, configuration and the servers come in later changes; until
// then the binary only says so.
#include <cstdio>

int main() {
  std::fputs("ravelin: the process entry is not assembled yet\n", stderr);
  return 0;
}
