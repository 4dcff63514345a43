// counter-sim --image refuses every file it cannot run with status 3 and a
// line that names what is wrong, before any output file exists: headers
// whose counts, sizes or ranges do not fit the file or the device are
// refused before anything is allocated from them (the sanitizer build runs
// this table too, so a path that leaks fails here).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "idle_image.h"
#include "program_run.h"
#include "scratch_dir.h"

namespace {

// Copies the value in the host's byte order, so the header fields come out little-endian on a
// little-endian host. The string must already reach past the field, since nothing here makes it
// grow.
void put32(std::string& b, std::size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void put16(std::string& b, std::size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

// The smallest image of the right shape: the ELF header, one program header,
// and a two-word vector table loaded at the start of the flash.
std::string minimal_image()
{
    // 52 bytes of ELF header, 32 of program header and 8 of vectors make 92, so the segment's
    // contents start at offset 84. The zero fill also leaves the section header count at 0.
    std::string b(52 + 32 + 8, '\0');
    // The literal is split because the E after \x7f would otherwise be read as another hex digit.
    // Bytes 4 and 5 say 32-bit and little-endian; two of the cases below set one of them to 2.
    std::memcpy(&b[0], "\x7f" "ELF\x01\x01\x01", 7);
    put16(b, 16, 2);   // executable
    put16(b, 18, 40);  // ARM
    put32(b, 20, 1);
    // Bit 0 marks Thumb code at 0x08000008, just past the two vectors. No code is loaded there,
    // which does not matter for an image that is never meant to start.
    put32(b, 24, 0x08000009);
    put32(b, 28, 52);  // program headers
    put16(b, 40, 52);
    put16(b, 42, 32);
    put16(b, 44, 1);
    put16(b, 46, 40);
    const std::size_t ph = 52;
    put32(b, ph, 1);  // PT_LOAD
    put32(b, ph + 4, 84);
    put32(b, ph + 8, 0x08000000);
    put32(b, ph + 12, 0x08000000);
    // File size and memory size agree at 8 bytes; the size cases below change only the memory
    // size, to put them at odds.
    put32(b, ph + 16, 8);
    put32(b, ph + 20, 8);
    put32(b, ph + 24, 5);
    put32(b, 84, 0x20001000);  // initial SP
    put32(b, 88, 0x08000009);  // reset vector
    return b;
}

struct Refusal {
    const char* name;
    std::function<void(std::string&)> change;  // of the minimal image; none: the file is a directory
    const char* reason;
};

// Each edit starts from the same minimal image. The "no symbols" row leaves it as it is and gets
// as far as the symbol lookup, which shows that the other rows are refused for their own edit and
// not for a flaw in the base.
TEST(ImageRefusal, EveryMalformedImageIsRefusedWithStatus3AndNoOutput)
{
    const std::size_t ph = 52;
    const Refusal cases[] = {
        {"text", [](std::string& b) { b = "not an image\n"; }, "not an ELF file"},
        {"empty", [](std::string& b) { b.clear(); }, "not an ELF file"},
        {"truncated header", [](std::string& b) { b.resize(30); },
         "truncated ELF file: 30 bytes, shorter than its header"},
        {"truncated segment", [](std::string& b) { b.resize(88); },
         "truncated ELF file: a segment's contents beyond its end"},
        {"64-bit", [](std::string& b) { b[4] = 2; }, "a 64-bit ELF file, not 32-bit"},
        {"big-endian", [](std::string& b) { b[5] = 2; }, "a big-endian ELF file, not little-endian"},
        {"x86", [](std::string& b) { put16(b, 18, 3); }, "not an ARM image (machine 3)"},
        {"relocatable", [](std::string& b) { put16(b, 16, 1); }, "not an executable (ELF type 1)"},
        {"no program headers", [](std::string& b) { put16(b, 44, 0); }, "no program headers"},
        {"65535 headers of size 0",
         [](std::string& b) {
             // 65535 headers of 0 bytes take up no room, so a check of the table's end alone would
             // let this count through.
             put16(b, 44, 65535);
             put16(b, 42, 0);
         },
         "65535 program headers, more than the 64 an image has room for"},
        {"65535 headers in 2 MiB",
         [](std::string& b) {
             put16(b, 44, 65535);
             b.resize(2u << 20);
         },
         "65535 program headers, more than the 64 an image has room for"},
        {"header size 0", [](std::string& b) { put16(b, 42, 0); }, "program header size 0, not 32"},
        {"headers past the end", [](std::string& b) { put32(b, 28, 0xFFFFFF00); },
         "truncated ELF file: the program headers beyond its end"},
        {"contents past the end", [ph](std::string& b) { put32(b, ph + 4, 0xFFFFFFF0); },
         "truncated ELF file: a segment's contents beyond its end"},
        {"memsz 0xFFFFFFF0", [ph](std::string& b) { put32(b, ph + 20, 0xFFFFFFF0); },
         "segment 0 (0xFFFFFFF0 bytes at 0x08000000) lies outside the device's memories"},
        {"outside the memories",
         [ph](std::string& b) {
             put32(b, ph + 8, 0x60000000);
             put32(b, ph + 12, 0x60000000);
         },
         "segment 0 (0x8 bytes at 0x60000000) lies outside the device's memories"},
        {"loaded into RAM",
         [ph](std::string& b) {
             // RAM is one of the device's memories, so this segment passes the range check that
             // refuses 0x60000000 and must be stopped by the rule that file contents load into
             // flash only.
             put32(b, ph + 8, 0x20000000);
             put32(b, ph + 12, 0x20000000);
         },
         "segment 0 loads 0x8 bytes at 0x20000000, outside the flash"},
        {"more file than memory", [ph](std::string& b) { put32(b, ph + 20, 4); },
         "segment 0 holds 0x8 bytes of file contents in 0x4 bytes of memory"},
        {"section headers of size 0",
         [](std::string& b) {
             // The count is raised too: with none, as in the minimal image, the entry size would
             // describe no table.
             put16(b, 48, 3);
             put16(b, 46, 0);
         },
         "section header size 0, not 40"},
        {"no symbols", [](std::string&) {}, "no symbol F2_mess_status, which the session reads"},
        {"directory", nullptr, "is a directory, not an ELF file"},
    };
    for (const Refusal& c : cases) {
        const std::string image = scratch::path("image.elf"), out = scratch::path("out");
        // The path may hold a file from the row before or a directory from an earlier run, and
        // neither can be replaced by the other without removing it first.
        std::filesystem::remove_all(image);
        std::filesystem::create_directory(out);
        if (c.change) {
            std::string bytes = minimal_image();
            c.change(bytes);
            std::ofstream(image, std::ios::binary) << bytes;
        } else {
            std::filesystem::create_directory(image);
        }
        // Every output option points into the empty directory, so an output opened before the
        // image is checked leaves a trace there.
        const program_run::Outcome o = program_run::run(
            std::string(COUNTER_SIM_PATH) + " --fast --seconds 1 --image " + image + " --results " + out +
                "/results --vcd " + out + "/trace.vcd --vcd-signals PB10 --serial " + out + "/serial",
            scratch::path("stderr"));
        EXPECT_EQ(o.status, 3) << c.name << ": " << o.err;
        // The whole of stderr is compared, so a second message or a sanitizer report fails the row
        // as well.
        EXPECT_EQ(o.err, "counter-sim: " + image + ": " + c.reason + "\n") << c.name;
        EXPECT_TRUE(std::filesystem::is_empty(out)) << c.name << ": an output file was made";
        std::filesystem::remove_all(out);
    }
    std::filesystem::remove_all(scratch::path("image.elf"));
}

struct BadStart {
    const char* name;
    uint32_t initial_sp, reset;
    const char* reason;
};

// An image whose first instruction cannot run is refused before the run,
// not stopped on its fault after the outputs were made: none is left, and
// the warning a run would have begun with is not printed.
TEST(ImageRefusal, AStartThatCannotRunLeavesNoOutput)
{
    const BadStart cases[] = {
        {"reset vector not Thumb", 0x20001000, 0x08000008,
         "image fault: HardFault taken at PC 0x08000008, handler (no handler): the reset vector is not a Thumb "
         "address in flash"},
        {"reset vector outside the flash", 0x20001000, 0x00200001,
         "image fault: HardFault taken at PC 0x00200000, handler (no handler): the reset vector is not a Thumb "
         "address in flash"},
        {"SP in no memory", 0x60000000, 0x08000009, "@: the initial SP 0x60000000 (word 0 of the vector table) is not in RAM"},
        {"SP zero", 0, 0x08000009, "@: the initial SP 0x00000000 (word 0 of the vector table) is not in RAM"},
        {"SP below the DTCM", 0x20000000, 0x08000009,
         "@: the initial SP 0x20000000 (word 0 of the vector table) is not in RAM"},
    };
    for (const BadStart& c : cases) {
        const std::string image = scratch::path("bad_start.elf"), out = scratch::path("out");
        std::filesystem::create_directory(out);
        std::ofstream(image, std::ios::binary) << idle_image::bytes(c.initial_sp, c.reset);
        const program_run::Outcome o = program_run::run(
            std::string(COUNTER_SIM_PATH) + " --fast --seconds 1 --freq 2e8 --image " + image + " --results " + out +
                "/results --vcd " + out + "/trace.vcd --vcd-signals PB10 --serial " + out + "/serial",
            scratch::path("stderr"));
        std::string reason = c.reason;
        if (reason[0] == '@') {
            reason.replace(0, 1, image);
        }
        EXPECT_EQ(o.status, 3) << c.name << ": " << o.err;
        EXPECT_EQ(o.err, "counter-sim: " + reason + "\n") << c.name;
        EXPECT_TRUE(std::filesystem::is_empty(out)) << c.name << ": an output file was made";
        std::filesystem::remove_all(out);
    }
    // The same image with its stack in the DTCM runs.
    std::ofstream(scratch::path("good_start.elf"), std::ios::binary) << idle_image::bytes(0x20020000, 0x08000009);
    const program_run::Outcome good =
        program_run::run(std::string(COUNTER_SIM_PATH) + " --fast --seconds 1 --image " + scratch::path("good_start.elf"),
                         scratch::path("stderr"));
    EXPECT_EQ(good.status, 0) << good.err;
}

}  // namespace
