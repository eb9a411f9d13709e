#pragma once

#include <cstddef>
#include <cstdint>

namespace VL4 {

// The package entries' self-synchronising XOR stream. The keystream byte at entry position p
// depends only on the 16 bytes of key material, p and the four stored (enciphered) bytes before
// p, so a reader can start anywhere after reading those four bytes, and any split of reads gives
// the same plaintext. Before position 4 the missing stored bytes come from the key material.
class EntryCipher {
public:
    static constexpr std::size_t KeySize = 16;

    // How Decipher works through long runs: every keystream byte depends only on stored bytes,
    // so whole words are deciphered side by side in vector registers.
    // Vector512Shuffled gathers the keystream bytes with byte shuffles (AVX-512 VBMI).
    enum class Kernel { Bytewise, Vector128, Vector256, Vector512, Vector512Shuffled };

    EntryCipher() = default;
    explicit EntryCipher(const std::uint8_t (&keyMaterial)[KeySize]);

    // Sets up the state for position p. stored holds the min(p, 4) stored bytes just before p.
    void Restart(std::uint32_t p, const std::uint8_t* stored, std::size_t storedCount);

    // In place; the fastest kernel the processor has for long runs.
    void Decipher(std::uint8_t* data, std::size_t count);
    // The same from stored into out, which is either stored itself or does not overlap it.
    void DecipherTo(const std::uint8_t* stored, std::uint8_t* out, std::size_t count);
    // In place, one byte after another: the reference form of the stream.
    void DecipherBytewise(std::uint8_t* data, std::size_t count);
    void Encipher(std::uint8_t* data, std::size_t count);
    // Moves past count stored bytes without deciphering them (another reader did), as if they
    // had been deciphered: the state afterwards is the same.
    void Advance(const std::uint8_t* stored, std::size_t count);

    std::uint32_t GetPosition() const { return m_position; }

    // The kernel Decipher uses. Choosing one the processor lacks returns false and changes
    // nothing; tests use it to run every kernel the machine has.
    static Kernel GetKernel();
    static bool SetKernel(Kernel kernel);

private:
    std::uint32_t m_key[4] = {0, 0, 0, 0};
    std::uint32_t m_window = 0; // the last four stored bytes, the newest in the top byte
    std::uint32_t m_position = 0;
};

} // namespace VL4
