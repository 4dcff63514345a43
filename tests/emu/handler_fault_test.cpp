// Interrupt handlers that fault, on the test images handler_fault.elf (its
// TIM7 update handler reads from where nothing is mapped) and store_fault.elf
// (it stores to a constant in the flash): counter-sim stops with exit status
// 3 and says what happened, where, and in which function.
#include <vector>

#include "elf_image.h"
#include "image_run.h"

namespace {

struct FaultCase {
    const char* image;
    std::vector<const char*> texts;  // in the report
};

class HandlerFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(HandlerFault, IsReportedWithItsFunction)
{
    TEST_IMAGE_OR_SKIP(image, GetParam().image);
    const image_test::Outcome o = image_test::counter_sim("--image " + image + " --fast --seconds 1", "run");
    EXPECT_EQ(o.status, 3) << o.err;
    for (const char* text : GetParam().texts) {
        EXPECT_NE(o.err.find(text), std::string::npos) << "no '" << text << "' in: " << o.err;
    }
    // The PC named lies in the handler (a bus access is reported at its block).
    const std::size_t at = o.err.find("PC 0x");
    ASSERT_NE(at, std::string::npos) << o.err;
    const uint32_t pc = static_cast<uint32_t>(std::stoul(o.err.substr(at + 5, 8), nullptr, 16));
    const emu::ElfImage elf = emu::ElfImage::load(image);
    const emu::Symbol* function = elf.function_at(pc);
    ASSERT_NE(function, nullptr) << o.err;
    EXPECT_EQ(function->name, "TIM7_IRQHandler");
}

INSTANTIATE_TEST_SUITE_P(
    TestImage, HandlerFault,
    ::testing::Values(FaultCase{"handler_fault.elf",
                                {"bus fault in TIM7_IRQHandler", "read of 4 bytes at 0x60000000", "HardFault_Handler"}},
                      FaultCase{"store_fault.elf",
                                {"bus fault in TIM7_IRQHandler", "write of 4 bytes at 0x080", "which is read-only",
                                 "HardFault_Handler"}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.index == 0 ? "OnALoad" : "OnAStore"; });

}  // namespace
