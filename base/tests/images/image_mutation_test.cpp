// Damaged and hostile images: every mutant of a small seed corpus (byte
// flips, truncations, huge dimensions) must end in an intake or a reason.
// The corpus runs in a child process whose allocations are capped: through
// ASan's max_allocation_size_mb in sanitizer builds, through RLIMIT_AS in
// plain ones; a crash or an allocation above the cap fails the child.
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/src/images/image_encode.hpp"
#include "base/src/images/image_intake.hpp"
#include "base/tests/support/image_helpers.hpp"
#include "base/tests/support/child_test_run.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::images {
namespace {

namespace fs = std::filesystem;

// Carries the seed folder's path from the parent test to the child process through the
// environment.
constexpr const char* kSeedsVariable = "ZELTO_IMAGE_MUTATION_SEEDS";
constexpr std::uint64_t kAllocationCapMiB = 600;

// Writes 13 seeds with palettes, transparency, animation and several compressions, so the mutants
// reach different decoder paths. The folder's path is read from the file named by the argument.
constexpr std::string_view kSeedScript = R"py(
import os, sys
from PIL import Image
out = open(sys.argv[1]).read().strip()
image = Image.new("RGBA", (24, 16))
for y in range(16):
    for x in range(24):
        image.putpixel((x, y), (x * 10, y * 15, (x * y) % 256, 255 if x % 5 else 90))
rgb = image.convert("RGB")
rgb.save(os.path.join(out, "seed.jpg"), quality=80)
rgb.save(os.path.join(out, "seed-progressive.jpg"), quality=80, progressive=True)
image.save(os.path.join(out, "seed.png"))
rgb.quantize(colors=12).save(os.path.join(out, "seed-palette.png"), transparency=2)
rgb.quantize(colors=12).save(os.path.join(out, "seed.gif"), save_all=True,
                             append_images=[rgb.rotate(90).quantize(colors=12)], transparency=1)
image.save(os.path.join(out, "seed-lossless.webp"), lossless=True)
rgb.save(os.path.join(out, "seed-lossy.webp"), quality=60)
rgb.save(os.path.join(out, "seed-animated.webp"), save_all=True, append_images=[rgb.rotate(180)])
rgb.save(os.path.join(out, "seed-lzw.tiff"), compression="tiff_lzw")
rgb.quantize(colors=12).save(os.path.join(out, "seed-palette.tiff"))
image.save(os.path.join(out, "seed.tiff"))
rgb.quantize(colors=12).save(os.path.join(out, "seed-8bit.bmp"))
image.save(os.path.join(out, "seed.ico"), sizes=[(16, 16), (24, 24)])
)py";

// xorshift32: the same mutants on every run.
struct Random {
  // Must not be zero, since xorshift maps 0 to 0 and would repeat it for good.
  std::uint32_t state;
  std::uint32_t next() {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    return state;
  }
};

// Stores the low size bytes of value and stops at the end of the string, so it cannot grow it.
// 20000 is 0x4E20: four bytes big-endian give 00 00 4E 20, two little-endian give 20 4E, and a
// one-byte field keeps 20.
void put(std::string& bytes, std::size_t at, std::uint64_t value, int size, bool big_endian) {
  for (int i = 0; i < size && at + i < bytes.size(); ++i) {
    const int shift = big_endian ? 8 * (size - 1 - i) : 8 * i;
    bytes[at + i] = static_cast<char>((value >> shift) & 0xFF);
  }
}

// Where each format keeps its width and height (offset, size, big-endian).
struct SizeField {
  std::size_t at;
  int size;
  bool big_endian;
};
std::vector<SizeField> size_fields(std::string_view seed) {
  if (seed.starts_with("\x89PNG")) return {{16, 4, true}, {20, 4, true}};
  if (seed.starts_with("BM")) return {{18, 4, false}, {22, 4, false}};
  if (seed.starts_with("GIF")) return {{6, 2, false}, {8, 2, false}};
  // The explicit length keeps the zero bytes; a plain literal would end at the first one and leave
  // an empty prefix, which matches any seed.
  if (seed.starts_with(std::string_view("\0\0\1\0", 4))) return {{6, 1, false}, {7, 1, false}};
  if (seed.size() > 30 && seed.substr(12, 4) == "VP8X") return {{24, 3, false}, {27, 3, false}};
  return {};
}

std::vector<std::string> mutants_of(const std::string& seed, std::uint32_t salt) {
  std::vector<std::string> mutants;
  // These cuts land inside signatures and headers; lengths at or past the seed's end are skipped,
  // as they would repeat the whole file.
  for (std::size_t length : {0ul, 1ul, 2ul, 7ul, 8ul, 12ul, 16ul, 17ul, 18ul, 24ul, 33ul, 60ul}) {
    if (length < seed.size()) mutants.push_back(seed.substr(0, length));
  }
  for (std::size_t part = 1; part < 8; ++part) mutants.push_back(seed.substr(0, seed.size() * part / 8));
  mutants.push_back(seed.substr(0, seed.size() - 1));
  for (const SizeField& field : size_fields(seed)) {
    for (std::uint64_t value : {0ull, 1ull, 255ull, 0xFFFFull, 20000ull, 30000ull, 0xFFFFFFull, 0x7FFFFFFFull,
                                0xFFFFFFFFull}) {
      std::string mutant = seed;
      put(mutant, field.at, value, field.size, field.big_endian);
      mutants.push_back(std::move(mutant));
    }
  }
  // The salt counts up from 1 with each seed, so each gets its own sequence and the state starts
  // nonzero.
  Random random{0x9E3779B9u ^ salt};
  for (int round = 0; round < 300; ++round) {
    std::string mutant = seed;
    const int flips = 1 + static_cast<int>(random.next() % 4);
    for (int i = 0; i < flips; ++i) {
      // Half of the flips land in the first 64 bytes, where headers are.
      const std::size_t span = random.next() % 2 == 0 ? std::min<std::size_t>(64, seed.size()) : seed.size();
      // Since C++17 the right side of an assignment is evaluated first, so the byte is drawn
      // before its position. It may equal the byte it replaces.
      mutant[random.next() % span] = static_cast<char>(random.next());
    }
    mutants.push_back(std::move(mutant));
  }
  return mutants;
}

// Sets a limit in plain builds alone; the sanitizers reserve huge ranges of address space, which
// such a limit would break.
void cap_address_space() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The process's size now plus the cap: a larger allocation fails.
  std::ifstream status("/proc/self/status");
  std::string line;
  std::uint64_t vm_kib = 0;
  while (std::getline(status, line))
    if (line.starts_with("VmSize:")) vm_kib = std::stoull(line.substr(7));
  // RLIMIT_AS bounds the whole process in bytes, so its present size is added. With VmSize at
  // 200000 KiB the limit is (200000 + 614400) * 1024 = 833945600 bytes.
  const rlim_t limit = (vm_kib + kAllocationCapMiB * 1024) * 1024;
  const rlimit cap{limit, limit};
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &cap), 0);
#endif
}

void run_corpus(const fs::path& folder) {
  cap_address_space();
  std::vector<std::string> seeds;
  for (const auto& entry : fs::directory_iterator(folder)) seeds.push_back(zelto::testing::read_binary(entry.path()));
  // 13 files come from the script and 2 are written by write_seeds; fewer means that making the
  // seeds went wrong.
  ASSERT_GE(seeds.size(), 15u);
  std::size_t results = 0, reasons = 0;
  std::uint32_t salt = 0;
  for (const std::string& seed : seeds) {
    for (const std::string& mutant : mutants_of(seed, ++salt)) {
      auto intake = prepare_image(mutant);
      if (intake.ok()) {
        ++results;
        EXPECT_FALSE(intake->bytes.empty());
        EXPECT_FALSE(intake->mime.empty());
      } else {
        ++reasons;
        // A reason has to begin like the intake's own sentences, which catches raw decoder text
        // passed on as it is.
        EXPECT_TRUE(intake.error().message().starts_with("it ") || intake.error().message().starts_with("Zelto "))
            << intake.error().message();
      }
    }
  }
  // Both outcomes must occur; a corpus that was refused throughout would say little about
  // decoding.
  EXPECT_GT(results, 0u);
  EXPECT_GT(reasons, 0u);
}

// Writes the seeds: Pillow's files, and ours (a BMP, an oriented JPEG).
void write_seeds(const zelto::testing::TempFolder& folder) {
  auto made = zelto::testing::run_python_oracle(kSeedScript, folder.str());
  // ASSERT leaves this helper alone, not the calling test; the child would then fail on its seed
  // count.
  ASSERT_TRUE(made.ok()) << made.error().message();
  const Image pattern = zelto::testing::pattern_image(20, 12);
  folder.write("seed-24bit.bmp", zelto::testing::bmp_bytes(pattern));
  folder.write("seed-oriented.jpg", zelto::testing::with_exif_orientation(encode_jpeg(pattern, 80).value(), 6));
}

// The corpus run, in a process of its own under the allocation cap.
ZELTO_CHILD_BODY(ImageMutationCorpus) {
  const char* seeds = std::getenv(kSeedsVariable);
  // Unset when the body runs without its parent test, and a path cannot be built from a null
  // pointer.
  ASSERT_NE(seeds, nullptr);
  run_corpus(seeds);
}

TEST(ImageMutation, EveryInputEndsInAResultOrAReason) {
  zelto::testing::TempFolder folder;
  write_seeds(folder);

  const char* asan = std::getenv("ASAN_OPTIONS");
  // Inherited options come first because a later setting of the same name wins. With
  // allocator_may_return_null=0 an oversized request aborts the child instead of returning null.
  const std::string asan_options = std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                                   "max_allocation_size_mb=" + std::to_string(kAllocationCapMiB) +
                                   ":allocator_may_return_null=0";
  const int status = zelto::testing::run_child_body(
      "ImageMutationCorpus", {asan_options, std::string(kSeedsVariable) + "=" + folder.str()}).status;
  // WEXITSTATUS has meaning only after a normal exit, so death by a signal is ruled out first.
  ASSERT_TRUE(WIFEXITED(status)) << "the corpus run crashed (status " << status << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the corpus run failed; its output is above";
}

}  // namespace
}  // namespace zelto::images
