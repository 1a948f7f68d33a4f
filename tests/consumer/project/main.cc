// Links the installed library and loads the module.
#include <cstdio>

#include "host/script.h"

int main() {
  filmlook::Script script;
  std::printf("%zu\n", script.descriptorText().size());
  return 0;
}
