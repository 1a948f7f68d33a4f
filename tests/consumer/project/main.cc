// Links the installed library through its public headers alone, loads the
// module and runs a kernel.
#include <filmlook/resize.h>
#include <filmlook/script.h>

#include <cstdio>

int main() {
  filmlook::Script script;
  filmlook::Ref<filmlook::Allocation> ramp =
      filmlook::Allocation::create(filmlook::Element::pixel(), 2, 1);
  ramp->at(1, 0)[0] = 200;
  // Bilinear, edge to edge: the middle column lies halfway, 100.
  const filmlook::Ref<filmlook::Allocation> wide =
      filmlook::resize(script, ramp, 3, 1);
  std::printf("%zu %d\n", script.descriptorText().size(), wide->at(1, 0)[0]);
  return 0;
}
