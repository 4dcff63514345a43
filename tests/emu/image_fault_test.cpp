// A broken image is reported, not hung on: the exception, the PC and the
// handler's name, and exit status 3.
#include <cstring>

#include "elf_image.h"
#include "image_run.h"

namespace {

// Writes a copy of the image with one vector of its table replaced.
std::string with_vector(const std::string& image, int exception, uint32_t value)
{
    std::string bytes = image_test::read_file(image);
    const emu::ElfImage elf = emu::ElfImage::load(image);
    const uint32_t head[2] = {image_test::symbol(elf, "_stack_top").value,
                              image_test::symbol(elf, "Reset_Handler").value | 1};
    const std::size_t at = bytes.find(std::string(reinterpret_cast<const char*>(head), sizeof head));
    EXPECT_NE(at, std::string::npos) << "vector table not found in the file";
    std::memcpy(&bytes[at + 4 * exception], &value, 4);
    const std::string path = image_test::scratch("broken.elf");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

struct BrokenVector {
    const char* name;
    int exception;
    const char* target;  // symbol the vector is pointed at; none: 0
    const char* expected[3];
};

TEST(ImageFault, BrokenVectorsAreReportedWithExit3)
{
    IMAGE_OR_SKIP(image);
    const emu::ElfImage elf = emu::ElfImage::load(image);
    const BrokenVector cases[] = {
        {"SysTick vector zero", 15, nullptr, {"HardFault taken", "vector of SysTick", "HardFault_Handler"}},
        {"SysTick to a default handler", 15, "WWDG_IRQHandler", {"SysTick taken", "WWDG_IRQHandler", "default"}},
        {"TIM7 to the fault handler", 16 + 55, "HardFault_Handler", {"IRQ 55 taken", "HardFault_Handler", "PC 0x08"}},
    };
    for (const BrokenVector& c : cases) {
        const uint32_t value = c.target ? image_test::symbol(elf, c.target).value | 1 : 0;
        const std::string broken = with_vector(image, c.exception, value);
        const image_test::Outcome o = image_test::counter_sim("--image " + broken + " --fast --seconds 2", "run");
        EXPECT_EQ(o.status, 3) << c.name << ": " << o.err;
        for (const char* text : c.expected) {
            EXPECT_NE(o.err.find(text), std::string::npos) << c.name << ": no '" << text << "' in: " << o.err;
        }
    }
}

}  // namespace
