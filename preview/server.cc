/*
 * Runs a local HTTP server that shows photos with a look applied. serve blocks the stop signals,
 * the Server constructor decodes the photos and makes smaller copies, and run binds a port and
 * answers until it is stopped. Every request passes a Host and token check before its route, which
 * turns parameters into a photo and settings. The photo list and source pixels stay fixed while
 * serving. renderMutex_ guards renders through script_, fullMutex a photo's cached full-size
 * render, and exportMutex_ the naming and writing of an export.
 */
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/script.h"
#include "imageio/imageio.h"
#include "look/apply.h"
#include "look/geometry.h"
#include "look/resize_picture.h"
#include "preview/json.h"
#include "preview/page_text.h"
#include "preview/preview.h"
#include "runtime/error.h"

extern char** environ;

namespace filmlook::preview {
namespace {

// Request limits: the page sends short queries and no bodies.
constexpr size_t kMaxPayload = 4096;
constexpr size_t kMaxParams = 64;
// Caps w and h, so one crop holds at most 1024 x 1024 pixels of 4 bytes, which is 4 MiB.
constexpr int32_t kMaxCropSide = 1024;
constexpr int kJpegQuality = 88;

// load fills the path, name and pictures before serving starts, and handlers then read them
// without a lock. latestSeq is atomic; fullKey and fullRender are touched only under fullMutex.
// The mutex and the atomic make a Photo immovable, so photos_ holds pointers.
struct Photo {
  std::string path;
  std::string name;
  imageio::Image full;  // upright, full size
  Ref<Allocation> screen;
  Ref<Allocation> thumb;
  std::atomic<uint64_t> latestSeq{0};
  // The last full-size render, for the 1:1 crops of one setting.
  std::mutex fullMutex;
  // The settings of fullRender, as command line text. After a render that threw it can be out of
  // date, so it counts only while fullRender is set.
  std::string fullKey;
  Ref<Allocation> fullRender;
};

// Copies row by row through at(), so the rows of either picture need not follow each other without
// a gap.
Ref<Allocation> copyOf(const Allocation& a) {
  Ref<Allocation> c = Allocation::create(Element::pixel(), a.width(), a.rows());
  const size_t row = size_t{4} * static_cast<size_t>(a.width());
  for (int32_t y = 0; y < a.rows(); ++y) std::memcpy(c->at(0, y), a.at(0, y), row);
  return c;
}

// Uses the shared script without a lock, which holds because load, its one caller, runs in the
// constructor before any request.
Ref<Allocation> fitInside(Script& script, const Ref<Allocation>& picture,
                          int32_t side, const LaunchOptions& launch) {
  look::Geometry g;
  g.width = side;
  g.height = side;
  g.shrinkOnly = true;
  const look::PictureSize to =
      look::resizedSize(g, {picture->width(), picture->rows()});
  return look::resizePicture(script, picture, to, {}, launch);
}

// Four 32-bit draws of eight hex digits, leading zeros kept, always give 32 characters. buf holds
// eight digits and the NUL.
std::string randomToken() {
  std::random_device rd;
  std::string t;
  char buf[9];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rd()));
    t += buf;
  }
  return t;
}

// Gathers the differences of all bytes before deciding, so the time taken does not tell how many
// leading characters matched. Only a different length returns early.
bool sameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

// Opens `url` with the desktop's opener, when there is a desktop.
void openInBrowser(const std::string& url) {
  if (std::getenv("DISPLAY") == nullptr &&
      std::getenv("WAYLAND_DISPLAY") == nullptr) {
    return;
  }
  pid_t pid = 0;
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's stdout and stderr to /dev/null, so its messages do not mix with this
  // program's output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid, "xdg-open", &actions, nullptr,
                   const_cast<char* const*>(argv), environ) == 0) {
    // An exited child stays a zombie until it is waited for. The detached thread does that while
    // the caller goes on to listen; pid is captured by value because this function returns first.
    std::thread([pid] {
      int status = 0;
      waitpid(pid, &status, 0);
    }).detach();
  }
  posix_spawn_file_actions_destroy(&actions);
}

class Server {
 public:
  Server(const std::vector<std::string>& paths, const look::StyleBook& styles,
         const ServerOptions& options, ExportFn exportFn)
      : styles_(styles), options_(options), export_(std::move(exportFn)) {
    // Must come before the loads, whose resizes already use launch_. A photo that cannot be read
    // throws from here, before any port is bound.
    launch_.threads = options.threads;
    for (const std::string& path : paths) load(path);
  }

  // Serves until SIGINT or SIGTERM, which the caller has blocked in every
  // thread (`stopSignals`).
  int run(const sigset_t& stopSignals) {
    routes();
    // Binding is separate from listening because the system may pick the port, and allowedHosts_
    // and the URL need its number before the first request is answered.
    const int port = options_.port == 0
                         ? http_.bind_to_any_port(options_.host)
                         : (http_.bind_to_port(options_.host, options_.port)
                                ? options_.port
                                : -1);
    if (port < 0) {
      throw Error("preview: cannot listen on " + options_.host + ":" +
                  std::to_string(options_.port));
    }
    // An IPv6 address contains colons itself, so it goes in brackets: ::1 on port 8080 becomes
    // [::1]:8080, as browsers write it in Host.
    const std::string hostPart = options_.host.find(':') != std::string::npos
                                     ? "[" + options_.host + "]"
                                     : options_.host;
    allowedHosts_ = {hostPart + ":" + std::to_string(port)};
    if (options_.host == "127.0.0.1" || options_.host == "::1") {
      allowedHosts_.push_back("localhost:" + std::to_string(port));
    }
    const std::string url =
        "http://" + allowedHosts_.front() + "/?t=" + token_;

    // Waiting for the signal on a thread of its own lets http_.stop() run as ordinary code,
    // outside a signal handler. Whichever side sets stopping_ first takes charge of the ending:
    // after a signal it is this thread, and run then only joins it.
    std::thread stopper([this, &stopSignals] {
      int sig = 0;
      sigwait(&stopSignals, &sig);
      if (!stopping_.exchange(true)) http_.stop();
    });
    if (options_.onListening) options_.onListening(url);
    if (options_.open) openInBrowser(url);
    http_.listen_after_bind();
    // Wake the stopper if the server ended some other way.
    if (!stopping_.exchange(true)) {
      // SIGTERM is blocked in the stopper too, so sigwait returns it and the process is not
      // killed. stopping_ is already true, so the stopper skips stop() and ends; without this
      // signal the join would keep waiting.
      pthread_kill(stopper.native_handle(), SIGTERM);
    }
    stopper.join();
    return 0;
  }

 private:
  void load(const std::string& path) {
    auto p = std::make_unique<Photo>();
    p->path = path;
    p->name = std::filesystem::path(path).filename().string();
    p->full = imageio::readImage(path);
    // Must precede the resizes and any use of the size, so that the copies, the reported width and
    // height and the crop coordinates all refer to the upright picture.
    imageio::applyOrientation(p->full);
    p->screen = fitInside(script_, p->full.pixels, options_.screenSide, launch_);
    p->thumb = fitInside(script_, p->screen, kThumbSide, launch_);
    photos_.push_back(std::move(p));
  }

  // Host must equal an entry as text, port included. The query's t is read only when the header is
  // absent or empty, as when the printed URL is opened.
  bool allowed(const httplib::Request& req) const {
    const std::string host = req.get_header_value("Host");
    if (std::find(allowedHosts_.begin(), allowedHosts_.end(), host) ==
        allowedHosts_.end()) {
      return false;
    }
    std::string t = req.get_header_value("X-Filmlook-Token");
    if (t.empty()) t = req.get_param_value("t");
    return sameToken(t, token_);
  }

  static void fail(httplib::Response& res, int status, const std::string& why) {
    res.status = status;
    res.set_content(why + "\n", "text/plain; charset=utf-8");
  }

  // A request without a photo number gets photo 0. At most four digits keep stoul in range, and
  // the index is then checked against the list. The reference stays valid because photos_ does not
  // change after the constructor.
  Photo& photoOf(const httplib::Request& req) {
    const std::string id = req.get_param_value("photo");
    size_t i = 0;
    if (!id.empty()) {
      if (id.size() > 4 || id.find_first_not_of("0123456789") != std::string::npos) {
        throw Error("photo \"" + id + "\" is not a photo number");
      }
      i = std::stoul(id);
    }
    if (i >= photos_.size()) throw Error("photo " + id + " is not served");
    return *photos_[i];
  }

  // The look settings among a request's parameters: every parameter but
  // the ones the routes read themselves.
  look::Settings settingsOf(const httplib::Request& req) const {
    // A parameter that a route reads itself must be listed here, or it would be handed on as a
    // look setting and refused as unknown. Of photo, seq and vignette, only vignette goes on.
    static constexpr std::string_view kRouteParams[] = {
        "t", "photo", "seq", "size", "format", "x", "y", "w", "h"};
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [k, v] : req.params) {
      if (std::find(std::begin(kRouteParams), std::end(kRouteParams), k) !=
          std::end(kRouteParams)) {
        continue;
      }
      pairs.emplace_back(k, v);
    }
    return settingsFromPairs(pairs, styles_);
  }

  static int intParam(const httplib::Request& req, const std::string& name,
                      int lo, int hi) {
    const std::string v = req.get_param_value(name);
    if (v.empty() || v.size() > 10 ||
        v.find_first_not_of("-0123456789") != std::string::npos) {
      throw Error(name + " \"" + v + "\" is not a whole number");
    }
    // Ten characters are enough for 2147483647, the largest limit used here, and a number that
    // short fits long long, so the range is checked before narrowing to int.
    const long long n = std::stoll(v);
    if (n < lo || n > hi) {
      throw Error(name + " " + v + " is outside " + std::to_string(lo) +
                  " to " + std::to_string(hi));
    }
    return static_cast<int>(n);
  }

  // Any format other than png, a missing one included, gives JPEG. Callers hold no lock here, so a
  // slow encode does not hold up other renders.
  void sendPicture(httplib::Response& res, const Ref<Allocation>& pixels,
                   bool hasAlpha, const std::string& format) {
    imageio::Image img;
    img.pixels = pixels;
    img.hasAlpha = hasAlpha;
    imageio::EncodeOptions enc;
    enc.keepExif = enc.keepXmp = enc.keepIcc = false;
    std::vector<uint8_t> bytes;
    if (format == "png") {
      enc.writeAlpha = hasAlpha;
      bytes = imageio::encode(img, imageio::Format::kPng, enc);
      res.set_content(reinterpret_cast<const char*>(bytes.data()), bytes.size(),
                      "image/png");
    } else {
      enc.quality = kJpegQuality;
      enc.optimiseHuffman = false;  // shown once, then replaced
      bytes = imageio::encode(img, imageio::Format::kJpeg, enc);
      res.set_content(reinterpret_cast<const char*>(bytes.data()), bytes.size(),
                      "image/jpeg");
    }
    res.set_header("Cache-Control", "no-store");
  }

  // A copy of `source` with the look of `settings`.
  Ref<Allocation> render(const Allocation& source,
                         const look::Settings& settings) {
    // Callers hold renderMutex_, as script_ is shared by all requests. Starting from a fresh copy
    // keeps the source unedited, so one request's settings never add to another's.
    Ref<Allocation> out = copyOf(source);
    look::apply(script_, *out, settings, styles_, launch_);
    return out;
  }

  void routes() {
    http_.set_payload_max_length(kMaxPayload);
    http_.set_keep_alive_max_count(1000);
    // Runs ahead of every route, so the routes do not check the token themselves. Handled ends the
    // request with the reply fail() set; Unhandled passes it on.
    http_.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) {
          if (!allowed(req)) {
            fail(res, 403, "forbidden");
            return httplib::Server::HandlerResponse::Handled;
          }
          if (req.params.size() > kMaxParams) {
            fail(res, 400, "too many parameters");
            return httplib::Server::HandlerResponse::Handled;
          }
          return httplib::Server::HandlerResponse::Unhandled;
        });
    // Lets the routes and their helpers report bad input by throwing: an Error becomes status 400
    // with its text, another standard exception 500.
    http_.set_exception_handler([](const httplib::Request&,
                                   httplib::Response& res,
                                   std::exception_ptr ep) {
      try {
        std::rethrow_exception(ep);
      } catch (const Error& e) {
        fail(res, 400, e.what());
      } catch (const std::exception& e) {
        fail(res, 500, e.what());
      }
    });

    http_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPageText, kPageText_SIZE, "text/html; charset=utf-8");
      res.set_header("Content-Security-Policy",
                     "default-src 'self'; img-src 'self' blob: data:; "
                     "style-src 'unsafe-inline'; script-src 'unsafe-inline'");
      res.set_header("Cache-Control", "no-store");
    });

    http_.Get("/api/state", [this](const httplib::Request&,
                                   httplib::Response& res) {
      res.set_content(stateJson(), "application/json");
    });

    http_.Get("/api/render", [this](const httplib::Request& req,
                                    httplib::Response& res) {
      Photo& p = photoOf(req);
      const look::Settings s = settingsOf(req);
      const bool thumb = req.get_param_value("size") == "thumb";
      uint64_t seq = 0;
      // Thumbnails take no part in the numbering, so they are not dropped and do not overtake a
      // screen-sized render.
      if (!thumb && req.has_param("seq")) {
        seq = static_cast<uint64_t>(intParam(req, "seq", 0, 2147483647));
        uint64_t seen = p.latestSeq.load();
        // Raises latestSeq to the highest number seen and never lowers it; a failed exchange
        // reloads seen. If 7 and 6 race from 5, 6 either lands before 7 or finds 7 and stops.
        while (seq > seen && !p.latestSeq.compare_exchange_weak(seen, seq)) {
        }
      }
      // The number is compared only once the lock is held, since newer requests may have arrived
      // during the wait. With latestSeq at 7, a waiting 6 is dropped unrendered. A seq of 0 or
      // none is always rendered.
      std::unique_lock<std::mutex> lock(renderMutex_);
      if (seq != 0 && seq < p.latestSeq.load()) {
        // Overtaken by a newer render: nothing to show. (No error status:
        // the browser would log one for every slider move under load.)
        res.status = 204;
        return;
      }
      const Ref<Allocation> out = render(thumb ? *p.thumb : *p.screen, s);
      // out belongs to this request alone, so the next render can start while this one is encoded.
      lock.unlock();
      sendPicture(res, out, p.full.hasAlpha, req.get_param_value("format"));
    });

    http_.Get("/api/original", [this](const httplib::Request& req,
                                      httplib::Response& res) {
      Photo& p = photoOf(req);
      sendPicture(res, p.screen, p.full.hasAlpha, req.get_param_value("format"));
    });

    http_.Get("/api/crop", [this](const httplib::Request& req,
                                  httplib::Response& res) {
      Photo& p = photoOf(req);
      const look::Settings s = settingsOf(req);
      const int32_t fw = p.full.width();
      const int32_t fh = p.full.height();
      // Limiting w and h to the picture keeps the upper bounds of the clamps below from going
      // negative.
      const int32_t w = std::min(intParam(req, "w", 1, kMaxCropSide), fw);
      const int32_t h = std::min(intParam(req, "h", 1, kMaxCropSide), fh);
      const int32_t cx = intParam(req, "x", 0, fw - 1);
      const int32_t cy = intParam(req, "y", 0, fh - 1);
      // x and y name the crop's centre in full-size pixels, and the window is pushed back inside
      // at the edges. With fw 4000 and w 1000, x 100 gives -400, clamped to 0, and x 3900 gives
      // 3400, clamped to 3000.
      const int32_t x0 = std::clamp(cx - w / 2, 0, fw - w);
      const int32_t y0 = std::clamp(cy - h / 2, 0, fh - h);
      Ref<Allocation> crop = Allocation::create(Element::pixel(), w, h);
      {
        // Lock order is fullMutex, then renderMutex_; code that needs both must keep it to avoid a
        // deadlock. A second crop of the same photo waits here and can then reuse the finished
        // render.
        std::lock_guard<std::mutex> l(p.fullMutex);
        // With both paths empty the text depends on the settings alone, so it serves as the cache
        // key.
        const std::string key = commandLine("", "", s);
        if (p.fullKey != key || !p.fullRender) {
          p.fullRender = Ref<Allocation>();  // one full-size render at a time
          std::lock_guard<std::mutex> r(renderMutex_);
          p.fullRender = render(*p.full.pixels, s);
          // Set only after the render succeeds. If it throws, fullRender stays empty and the next
          // crop renders again, whatever the old key says.
          p.fullKey = key;
        }
        // Still under fullMutex, as another crop with other settings could replace fullRender
        // during the copy. renderMutex_ is already free.
        for (int32_t y = 0; y < h; ++y) {
          std::memcpy(crop->at(0, y), p.fullRender->at(x0, y0 + y),
                      size_t{4} * static_cast<size_t>(w));
        }
      }
      sendPicture(res, crop, p.full.hasAlpha, req.get_param_value("format"));
    });

    http_.Get("/api/command", [this](const httplib::Request& req,
                                     httplib::Response& res) {
      Photo& p = photoOf(req);
      const look::Settings s = settingsOf(req);
      res.set_content(commandLine(p.path, exportName(p, s), s) + "\n",
                      "text/plain; charset=utf-8");
    });

    http_.Get("/api/style-file", [this](const httplib::Request& req,
                                        httplib::Response& res) {
      const look::Settings s = settingsOf(req);
      const look::Style& style = styles_.get(s.style);
      // At most 25 bytes of the style's name and the 7 of the suffix, so 32 in all.
      const std::string name = style.name.substr(0, 25) + "-custom";
      res.set_content(styleFileText(style, s, name),
                      "text/plain; charset=utf-8");
      res.set_header("Content-Disposition",
                     "attachment; filename=\"" + name + ".txt\"");
    });

    http_.Post("/api/export", [this](const httplib::Request& req,
                                     httplib::Response& res) {
      Photo& p = photoOf(req);
      const look::Settings s = settingsOf(req);
      // Held from choosing the name until the file is written; otherwise two exports at once could
      // both find the same name free.
      std::lock_guard<std::mutex> l(exportMutex_);
      const std::string out = freeExportName(p, s);
      export_(p.path, out, s);
      res.set_content("{\"path\":" + jsonString(out) + "}", "application/json");
    });
  }

  std::string exportDir(const Photo& p) const {
    if (!options_.exportDir.empty()) return options_.exportDir;
    const std::filesystem::path parent =
        std::filesystem::path(p.path).parent_path();
    // A photo named without a folder, such as a.jpg, has an empty parent and exports to the
    // current folder.
    return parent.empty() ? "." : parent.string();
  }

  // NAME-STYLE.jpg in the export folder.
  std::string exportName(const Photo& p, const look::Settings& s) const {
    // For photos/a.png and a style called soft, with no export folder set, this gives
    // photos/a-soft.jpg.
    const std::string stem = std::filesystem::path(p.path).stem().string();
    return (std::filesystem::path(exportDir(p)) / (stem + "-" + s.style + ".jpg"))
        .string();
  }

  // exportName(), or NAME-STYLE-2.jpg and so on when that exists already.
  std::string freeExportName(const Photo& p, const look::Settings& s) const {
    const std::string first = exportName(p, s);
    std::error_code ec;
    if (!std::filesystem::exists(first, ec)) return first;
    const std::filesystem::path f(first);
    // If a-soft.jpg exists, a-soft-2.jpg is tried next, and so on up to 9999 before giving up.
    for (int i = 2; i < 10000; ++i) {
      const std::filesystem::path c =
          f.parent_path() /
          (f.stem().string() + "-" + std::to_string(i) + f.extension().string());
      if (!std::filesystem::exists(c, ec)) return c.string();
    }
    throw Error(first + ": no free name for the export");
  }

  std::string stateJson() const {
    Json j;
    j.open('{');
    j.key("photos").open('[');
    for (size_t i = 0; i < photos_.size(); ++i) {
      const Photo& p = *photos_[i];
      j.open('{');
      // The index in photos_, which photoOf takes back as the photo parameter.
      j.key("id").number(static_cast<double>(i));
      j.key("name").string(p.name);
      j.key("width").number(p.full.width());
      j.key("height").number(p.full.height());
      j.key("screenWidth").number(p.screen->width());
      j.key("screenHeight").number(p.screen->rows());
      j.close('}');
    }
    j.close(']');
    j.key("settings").open('[');
    for (const look::NumberSetting& n : look::numberSettings()) {
      j.open('{');
      j.key("option").string(n.option);
      j.key("key").string(n.key);
      // The key is already written, so each branch below must add exactly one value.
      j.key("default");
      if (n.defaultValue) {
        j.raw(look::formatSettingValue(n.defaultValue));
      } else {
        j.raw("null");
      }
      j.key("min").raw(look::formatSettingValue(n.min));
      j.key("max").raw(look::formatSettingValue(n.max));
      j.key("step").raw(look::formatSettingValue(settingStep(n)));
      j.key("help").string(n.help);
      j.close('}');
    }
    j.close(']');
    j.key("styles").open('[');
    for (const look::Style& s : styles_.styles()) {
      j.open('{');
      j.key("name").string(s.name);
      j.key("description").string(s.description);
      j.close('}');
    }
    j.close(']');
    j.key("defaultStyle").string(look::kDefaultStyle);
    j.close('}');
    return j.text();
  }

  // The order of the tests matters: whole settings and brightness are settled before the range is
  // looked at. Otherwise a range of 0 to 1 gives steps of 0.01, and one wider than 100 gives steps
  // of 1.
  static float settingStep(const look::NumberSetting& n) {
    if (n.whole) return 1.0f;
    if (n.option == "brightness") return look::kBrightnessStep;
    const float span = n.max - n.min;
    if (span > 100.0f) return 1.0f;
    return span / 100.0f;
  }

  // Held by reference, so the caller's StyleBook must outlive the server; options_ is a copy.
  const look::StyleBook& styles_;
  ServerOptions options_;
  ExportFn export_;
  LaunchOptions launch_;
  Script script_;
  std::vector<std::unique_ptr<Photo>> photos_;
  std::mutex renderMutex_;
  std::mutex exportMutex_;
  httplib::Server http_;
  std::string token_ = randomToken();
  std::vector<std::string> allowedHosts_;
  std::atomic<bool> stopping_{false};
};

}  // namespace

int serve(const std::vector<std::string>& photos, const look::StyleBook& styles,
          const ServerOptions& options, ExportFn exportFn) {
  if (photos.empty()) throw Error("preview: no photo named");
  // SIGINT and SIGTERM go to one thread that stops the server: they are
  // blocked before any other thread (the render pool's, the server's) is
  // started, so every thread inherits the mask.
  sigset_t stopSignals, previous;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
  // Puts the caller's signal mask back on every way out, a throwing constructor included. It is
  // declared before server, so it runs after server is destroyed.
  struct Restore {
    const sigset_t& mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previous};
  // A signal that arrives while the photos load stays pending, and the stopper's sigwait in run
  // picks it up.
  Server server(photos, styles, options, std::move(exportFn));
  return server.run(stopSignals);
}

}  // namespace filmlook::preview
