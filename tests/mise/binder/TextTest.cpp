// Properties as text: by name through the typed table and through the class-blind binder.
#include "tests/mise/binder/BinderFixtures.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace {

using namespace BinderTest;

// Each row converts one text into a fresh Sample, whose defaults show up in the refused rows. For
// example "2147483648" is one above the largest 32-bit int, so FromString answers false and int
// still reads back as its default, -1. Trailing characters, a leading space and an empty text are
// refused for int in the same way, while string takes any bytes.
TEST(PropertyText, ConvertsEveryTypeAndRefusesTextThatDoesNotConvertFully) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        const char* after; // the text read back; for a refused text, the unchanged value
    } cases[] = {
        {"int", "42", true, "42"},
        {"int", "-2147483648", true, "-2147483648"},
        {"int", "2147483648", false, "-1"},
        {"int", "12x", false, "-1"},
        {"int", "", false, "-1"},
        {"int", " 1", false, "-1"},
        {"bool", "0", true, "0"},
        {"bool", "1", true, "1"},
        {"bool", "2", false, "1"},
        {"bool", "true", false, "1"},
        {"float", "1.5", true, "1.5"},
        {"float", "-0", true, "-0"},
        {"float", "abc", false, "0.25"},
        {"ulong", "4294967295", true, "4294967295"},
        {"ulong", "4294967296", false, "11"},
        {"long", "-5", true, "-5"},
        {"long", "5.5", false, "-11"},
        {"string", "any text \x82\xa0", true, "any text \x82\xa0"},
        {"string", "", true, ""},
        {"missing", "1", false, nullptr},
    };
    auto& table = Sample::StaticBinder().GetTable();
    for (const Case& c : cases) {
        Sample object;
        EXPECT_EQ(table.FromString(&object, c.name, c.text), c.ok) << c.name << " " << c.text;
        std::string back;
        // A null after marks a name the table does not know, so reading it back must be refused as
        // well.
        if (!c.after) {
            EXPECT_FALSE(table.ToString(&object, c.name, back));
            continue;
        }
        ASSERT_TRUE(table.ToString(&object, c.name, back)) << c.name;
        EXPECT_EQ(back, c.after) << c.name << " " << c.text;
    }
}

// Each value goes to text and into a second object, and the bit patterns are compared. The list
// includes values with no short decimal form (0.1, 1/3), the largest finite float, the smallest
// normal one and a denormal, where too few digits would change the last bits.
TEST(PropertyText, FloatTextReadsBackToTheSameBits) {
    auto& table = Sample::StaticBinder().GetTable();
    for (float v : {0.1f, 1.0f / 3.0f, 3.4028235e38f, 1.17549435e-38f, 1e-45f, -7.25f}) {
        Sample object;
        object.f1 = v;
        std::string text;
        ASSERT_TRUE(table.ToString(&object, "float", text));
        Sample other;
        ASSERT_TRUE(table.FromString(&other, "float", text)) << text;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(other.f1), std::bit_cast<std::uint32_t>(v)) << text;
    }
    Sample special;
    ASSERT_TRUE(table.FromString(&special, "float", "nan"));
    // NaN is unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(special.f1));
    ASSERT_TRUE(table.FromString(&special, "float", "-inf"));
    EXPECT_EQ(special.f1, -INFINITY);
}

TEST(PropertyText, GetAndSetCopyThroughTheCallersVariable) {
    auto p = Sample::StaticBinder().FindValue("string");
    ASSERT_NE(p, nullptr);
    Sample object;
    std::string value = "set";
    // Set reads from the caller's variable and Get writes into it. The pointers carry no type, so
    // the variable has to match the property, here std::string.
    EXPECT_TRUE(p->Set(&object, &value));
    EXPECT_EQ(object.s1, "set");
    std::string got;
    EXPECT_TRUE(p->Get(&object, &got));
    EXPECT_EQ(got, "set");
    EXPECT_FALSE(p->Get(&object, nullptr));
    EXPECT_FALSE(p->Set(&object, nullptr));
    EXPECT_FALSE(p->Get(nullptr, &got));
}

TEST(PropertyText, TheClassBlindBinderAnswersOnlyForObjectsOfItsClass) {
    RegisterAll();
    Mise::IPropertyBinder* binder = Mise::FindBinder("Sample");
    ASSERT_NE(binder, nullptr);
    Sample sample;
    WriterV1 other;
    EXPECT_TRUE(binder->FromString(&sample, "long", "123"));
    EXPECT_EQ(sample.l1, 123);
    std::string text;
    EXPECT_TRUE(binder->ToString(&sample, "long", text));
    EXPECT_EQ(text, "123");
    // WriterV1 is another class, so the binder refuses the object although the name "long" is
    // known to it.
    EXPECT_FALSE(binder->FromString(&other, "long", "5"));
    EXPECT_FALSE(binder->ToString(&other, "long", text));
    EXPECT_FALSE(binder->ToString(nullptr, "long", text));
}

} // namespace
