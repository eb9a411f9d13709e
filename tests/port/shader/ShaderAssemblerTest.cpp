// The assembler's translation and its refusals.
#include "port/shader/ShaderAssembler.h"
#include "tests/support/HeadlessDevice.h"

#include <gtest/gtest.h>

namespace {

using port::shader::Assemble;
using port::shader::AssembledShader;
using port::shader::ShaderKind;
using namespace port::d3d9;

// Gives the assembler programs that each break a rule and expects a refusal with a message.
// Several rows pin an instruction to its versions: texm3x3 is refused in ps_1_1 and texm3x2depth
// in ps_1_2, while the value tests accept them in ps_1_2 and ps_1_3. Others pin order: defi and
// defb must precede the first read of their register, and the texm3x3 rows must follow one another
// in consecutive registers.
TEST(ShaderAssembler, RefusesWhatItCannotTranslate) {
    // The field why labels a failure, since the program text alone does not say which rule a row
    // is about. Ranges count whole operands: m4x4 with c254 needs c254 to c257, but the vertex
    // constants end at c255.
    struct Case {
        const char* why;
        const char* text;
    } cases[] = {
        {"no version", "mov r0, c0\n"},
        {"empty", ""},
        {"unknown version", "ps_3_0\nmov oC0, c0\n"},
        {"unknown instruction", "ps_2_0\nfoo r0, c0\n"},
        {"wrong operand count", "ps_2_0\nadd r0, c0\n"},
        {"pixel constant out of range", "ps_2_0\nmov oC0, c32\n"},
        {"temporary out of range", "vs_2_0\nmov r12, c0\n"},
        {"vertex constant out of range", "vs_2_0\nmov oPos, c256\n"},
        {"input without dcl", "vs_2_0\nmov oPos, v0\n"},
        {"input declared twice", "vs_2_0\ndcl_position v0\ndcl_position v1\n"},
        {"unknown usage", "vs_2_0\ndcl_fish v0\n"},
        {"bad write mask", "ps_2_0\nmov r0.yx, c0\n"},
        {"write to a constant", "ps_2_0\nmov c0, r0\n"},
        {"read an output", "vs_2_0\nmov r0, oPos\n"},
        {"sampler without dcl", "ps_2_0\ndcl t0\ntexld r0, t0, s0\n"},
        {"texld in a vertex program", "vs_2_0\ntexld r0, r0, s0\n"},
        {"tex in ps_2_0", "ps_2_0\ntex t0\n"},
        {"pixel output in a vertex program", "vs_2_0\nmov oC0, c0\n"},
        {"def of a non-number", "ps_2_0\ndef c0, 1, 2, x, 4\n"},
        {"def of infinity", "ps_2_0\ndef c0, 1, 2, inf, 4\n"},
        {"def twice", "ps_2_0\ndef c0, 1, 2, 3, 4\ndef c0, 1, 2, 3, 4\n"},
        {"unsupported modifier", "ps_2_0\nmov_x2 r0, c0\n"},
        {"relative addressing in a pixel program", "ps_2_0\nmov r0, c[a0.x]\n"},
        {"relative address without the register", "vs_2_0\nmov r0, c[5]\n"},
        {"mova of vs_1_1", "vs_1_1\nmova a0.x, c0\n"},
        {"mov to a0 in vs_2_0", "vs_2_0\nmov a0.x, c0\n"},
        {"address register read plainly", "vs_2_0\nmov r0, a0\n"},
        {"sincos writing z", "vs_2_0\nsincos r0.z, c0.x, c1, c2\n"},
        {"crs writing w", "vs_2_0\ncrs r0, c0, c1\n"},
        {"source modifier in a vertex program", "vs_2_0\nmov r0, c0_bx2\n"},
        {"source modifier of ps_1_x in ps_2_0", "ps_2_0\nmov r0, c0_bias\n"},
        {"texcoord in ps_1_4", "ps_1_4\ntexcoord t0\n"},
        {"texcrd in ps_2_0", "ps_2_0\ntexcrd r0, t0\n"},
        {"texkill in a vertex program", "vs_2_0\ntexkill r0\n"},
        {"rep not closed", "vs_2_0\ndefi i0, 2, 0, 0, 0\nrep i0\n"},
        {"endif without if", "vs_2_0\nendif\n"},
        {"endrep closing an if", "vs_2_0\ndefb b0, true\nif b0\nendrep\n"},
        {"defi after the register is read", "vs_2_0\nrep i0\nendrep\ndefi i0, 1, 0, 0, 0\n"},
        {"defb after the register is read", "vs_2_0\nif b1\nendif\ndefb b1, true\n"},
        {"integer register past 15", "vs_2_0\nrep i16\nendrep\n"},
        {"aL outside a loop", "vs_2_0\nmov r0, c[aL + 1]\n"},
        {"loop in a pixel program", "ps_2_0\ndefi i0, 2, 0, 0, 0\nloop aL, i0\nendloop\n"},
        {"call of a missing label", "vs_2_0\ncall l3\n"},
        {"loops nested too deep",
         "vs_2_0\ndefi i0, 1, 0, 0, 0\nrep i0\nrep i0\nrep i0\nrep i0\nrep i0\n"},
        {"matrix past the file", "vs_2_0\ndcl_position v0\nm4x4 oPos, v0, c254\n"},
        {"huge register number", "ps_2_0\nmov r0, c99999999999\n"},
        {"empty operand", "ps_2_0\nmov r0, \n"},
        {"second version", "ps_2_0\nps_2_0\n"},
        {"texldb in ps_1_4", "ps_1_4\ntexldb r0, t0\n"},
        {"texbem in ps_1_4", "ps_1_4\ntexbem t1, t0\n"},
        {"texbem reading a later register", "ps_1_1\ntexbem t1, t2\n"},
        {"texbem writing a temporary", "ps_1_1\ntex t0\ntexbem r0, t0\n"},
        {"texbem with a modifier", "ps_1_1\ntex t0\ntexbem_sat t1, t0\n"},
        {"texm3x2tex without its pad", "ps_1_1\ntex t0\ntexm3x2tex t1, t0\n"},
        {"texm3x3tex after one pad", "ps_1_1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3tex t2, t0\n"},
        {"texm3x3 rows broken by another instruction",
         "ps_1_1\ntex t0\ntexm3x3pad t1, t0\nmov r0, t0\ntexm3x3pad t2, t0\ntexm3x3tex t3, t0\n"},
        {"texm3x3 rows out of order",
         "ps_1_1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t3, t0\ntexm3x3tex t2, t0\n"},
        {"texm3x3 not finished", "ps_1_1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\n"},
        {"texm3x3 in ps_1_1",
         "ps_1_1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3 t3, t0\n"},
        {"texm3x2depth in ps_1_2",
         "ps_1_2\ntex t0\ntexm3x2pad t1, t0\ntexm3x2depth t2, t0\n"},
        {"texm3x3spec without a constant",
         "ps_1_1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3spec t3, t0, t1\n"},
        {"texdp3 in ps_1_1", "ps_1_1\ntex t0\ntexdp3 t1, t0\n"},
        {"texdepth of r0", "ps_1_4\ntexdepth r0\n"},
        {"texdepth in ps_1_3", "ps_1_3\ntexdepth r5\n"},
        {"bem writing blue", "ps_1_4\nbem r1.rgb, c0, c1\n"},
        {"bem twice", "ps_1_4\nbem r1.rg, c0, c1\nbem r2.rg, c0, c1\n"},
        {"bem in ps_2_0", "ps_2_0\nbem r1.rg, c0, c1\n"},
    };
    for (const Case& c : cases) {
        // Both results are new for each row, so a message left by an earlier refusal cannot
        // satisfy the check for a non-empty error.
        AssembledShader out;
        std::string error;
        EXPECT_FALSE(Assemble(c.text, &out, &error)) << c.why;
        EXPECT_FALSE(error.empty()) << c.why;
    }
    // These two serve both calls below. The last one passes an explicit length of 20 because its
    // text holds a NUL: 7 characters for the version line, 8 up to the comma, the NUL itself and 4
    // after it. Built from a plain C string, the view would stop after 15.
    AssembledShader out;
    std::string error;
    EXPECT_FALSE(Assemble("ps_2_0\n\nmov oC0, c0\nbogus\n", &out, &error));
    EXPECT_EQ("line 4: unknown instruction 'bogus'", error);
    // A NUL inside the text ends nothing quietly.
    EXPECT_FALSE(Assemble(std::string_view("ps_2_0\nmov oC0,\0 c0\n", 20), &out, &error));
}

// Checks acceptance only: the programs must assemble and then compile on a device, but nothing is
// drawn. The colours that such instructions produce are checked by the value tests.
TEST(ShaderAssembler, AcceptsTheInstructionSetWithModifiers) {
    // The text also covers the layout the parser must tolerate: indented lines, a comment block
    // over two lines, an exponent in a number, a nop and a leading plus sign. The write masks fit
    // the matrix sizes, as m4x3 yields three components and so writes xyz.
    const char* text = R"(vs_2_0
        dcl_position v0
        dcl_normal v1
        dcl_color v2
        dcl_blendweight v3
        dcl_blendindices v4
        def c200, 0.5, -1.25, 3e2, 0
        /* a block
           comment */
        mov r0, v0
        add r1, r0, -c200.x
        sub r1.xy, r1, c1
        mul r2, r1.zzzw, c200.y
        mad r3, r2, r1, c200
        lrp r4, c200.x, r2, r3
        dp3 r5.x, r4, r3
        dp4 r5.y, r4, r3
        min r6, r5, r4
        max r6, r6, -r6
        rcp r7.x, r6.y
        rsq r7.y, r6.x
        abs r7.z, -r6
        frc r7.w, r6
        exp r8.x, r7.y
        log r8.y, r7.x
        pow r8.z, r7.x, r7.y
        nrm r9, r1
        slt r10, r1, r2
        sge r11, r1, r2
        m4x3 r9.xyz, v0, c8
        m3x3 r10.xyz, v1, c4
        mov_sat oD0, v2
        + mov oD1, v3
        m4x4 oPos, v0, c0
        mov oT7, v4
        nop
    )";
    // Both are used again for the pixel program below, so the checks of kind and major must come
    // before the second Assemble call.
    AssembledShader out;
    std::string error;
    ASSERT_TRUE(Assemble(text, &out, &error)) << error;
    // The kind and the major number both come from the version line, here vs_2_0.
    EXPECT_EQ(ShaderKind::Vertex, out.kind);
    EXPECT_EQ(2, out.major);

    // In ps_1_x the colour is whatever r0 holds at the end, so the last instruction writes r0
    // where a ps_2_0 program would write oC0.
    const char* ps = R"(ps_1_4
        texld r0, t0
        texld r1, t1
        cnd r2, r0.a, r0, r1
        cmp r3, r2, r0, r1
        mov_sat r0, r3
    )";
    ASSERT_TRUE(Assemble(ps, &out, &error)) << error;
    EXPECT_EQ(ShaderKind::Pixel, out.kind);

    // Every translation compiles on the device.
    TestSupport::HeadlessDevice dev(8, 8);
    // The calls below need a working device, so the test stops here without one.
    ASSERT_TRUE(dev.Ok());
    ComPtr<IDirect3DVertexShader9> vs;
    // Creation takes the assembly text and not the AssembledShader from above, so it goes through
    // translation again as well as compilation.
    EXPECT_EQ(D3D_OK, port::shader::CreateVertexShaderFromAssembly(dev.Device(), text, vs.Put()));
    EXPECT_TRUE(vs);
    ComPtr<IDirect3DPixelShader9> p;
    EXPECT_EQ(D3D_OK, port::shader::CreatePixelShaderFromAssembly(dev.Device(), ps, p.Put()));
    EXPECT_TRUE(p);
    // The wrong kind, or a program that does not assemble, gives no object.
    EXPECT_EQ(D3DERR_INVALIDCALL,
              port::shader::CreatePixelShaderFromAssembly(dev.Device(), text, p.Put()));
    // p held the shader created above. Finding it null shows that a refused call does not leave
    // the earlier object in place for a caller to use by mistake.
    EXPECT_FALSE(p);
    EXPECT_EQ(D3DERR_INVALIDCALL, port::shader::CreateVertexShaderFromAssembly(
                                      dev.Device(), "vs_2_0\nfoo\n", vs.Put()));
    // The same rule for a program of the right kind that fails to assemble: the vertex shader from
    // the first call must be gone.
    EXPECT_FALSE(vs);
}

} // namespace
