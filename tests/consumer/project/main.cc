// Links the installed library through its public headers alone: loads the
// module and runs a kernel, then gives a photo a style from a style file
// twice, once by reading, applying and writing it and once as the command
// does it for a file.
//   consumer PHOTO STYLE_FILE OUT_COMPOSED OUT_PROCESSED
#include <filmlook/imageio.h>
#include <filmlook/look.h>
#include <filmlook/resize.h>
#include <filmlook/script.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  filmlook::Script script;
  filmlook::Ref<filmlook::Allocation> ramp =
      filmlook::Allocation::create(filmlook::Element::pixel(), 2, 1);
  ramp->at(1, 0)[0] = 200;
  // Bilinear, edge to edge: the middle column lies halfway, 100.
  const filmlook::Ref<filmlook::Allocation> wide =
      filmlook::resize(script, ramp, 3, 1);
  std::printf("%zu %d\n", script.descriptorText().size(), wide->at(1, 0)[0]);

  try {
    filmlook::Styles styles;
    styles.addFile(argv[2]);
    filmlook::Look look("consumer");
    look.set("vignette", 0.5).set("grain", 0.2);

    filmlook::imageio::Image photo = filmlook::imageio::readImage(argv[1]);
    filmlook::imageio::applyOrientation(photo);
    filmlook::apply(script, look, styles, *photo.pixels);
    filmlook::imageio::writeImage(argv[3], photo,
                                  filmlook::imageio::formatFromPath(argv[3]));

    filmlook::processFile(script, argv[1], argv[4], look, styles);
  } catch (const filmlook::Error& e) {
    std::fprintf(stderr, "consumer: %s\n", e.what());
    return 1;
  }
  return 0;
}
