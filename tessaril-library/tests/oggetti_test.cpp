/*
 * Checks a store that keeps byte strings in files named by their SHA-256 fingerprint. Storing
 * takes two byte sequences, the bytes to write and the bytes to fingerprint, so programs that
 * differ only in their save counters share one object. Reading needs the same rule again: the
 * tests pass contenuto to get, which derives the fingerprinted part from what is on disk and
 * compares it with the id. The tests look at or alter object files directly, behind the store's
 * back, and swap in FileOpsGuasti through ScopedFileOps to count file operations or make a chosen
 * one fail.
 */
#include "tessaril-library/oggetti.h"

#include "tests/support/file_ops_guasti.h"
#include "tests/support/programmi.h"
#include "tests/support/temp_dir.h"

#include <cctype>
#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace tessaril::oggetti {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A file that cannot be opened gives an empty vector, not an error, so a comparison against
// expected bytes is what reveals a missing object.
program::Bytes file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return program::Bytes(std::istreambuf_iterator<char>(in), {});
}

// Opening truncates, so the old contents are replaced whole. The stream is a temporary that closes
// at the end of the statement, which puts the bytes in the file before the caller's next read.
void put_bytes(const fs::path& p, const program::Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}

program::Bytes text_bytes(std::string_view s) {
    return program::Bytes(s.begin(), s.end());
}

// Stores a program as the snapshots do: raw bytes kept, content identity fingerprinted.
Result<ObjectId, ObjectError> store(const ObjectStore& s, const program::Program& p) {
    return s.put(p.bytes(), p.content_bytes());
}

TEST(ObjectId, Sha256AndTextForms) {
    const ObjectId abc = impronta(text_bytes("abc"));
    EXPECT_EQ(abc.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(abc.breve(), "ba7816bf8f01");
    // Empty input is valid and has a fingerprint of its own.
    EXPECT_EQ(impronta({}).hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ObjectId, Parse) {
    const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const ObjectId abc = impronta(text_bytes("abc"));
    for (const std::string& ok :
         {lower, std::string("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"),
          std::string("Ba7816bF8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015aD")}) {
        auto id = ObjectId::parse(ok);
        ASSERT_TRUE(id) << ok;
        EXPECT_EQ(*id, abc);
        EXPECT_EQ(id->hex(), lower);
    }
    // The first two have 63 and 65 digits. The next two have the right length of 64 but hold one
    // character that is no digit, at the front and at the end, so a check of the length alone
    // would let them through.
    for (const std::string& bad :
         {lower.substr(1), lower + "0", "g" + lower.substr(1), lower.substr(1) + " ", std::string("")}) {
        EXPECT_FALSE(ObjectId::parse(bad)) << bad;
    }
}

// Digits are read several at a time: every byte value, at every position, must be told right.
TEST(ObjectId, ParseEveryByteAtEveryPosition) {
    for (std::size_t at = 0; at < 2 * ObjectId::SIZE; ++at) {
        for (int c = 0; c < 256; ++c) {
            std::string text(2 * ObjectId::SIZE, '0');
            text[at] = static_cast<char>(c);
            const auto id = ObjectId::parse(text);
            // Here c stays an int from 0 to 255, which isxdigit accepts. Passing the char instead
            // could give it a negative value for bytes above 127.
            const bool digit = std::isxdigit(c) != 0;
            ASSERT_EQ(id.has_value(), digit) << "byte " << c << " at " << at;
            if (!digit) continue;
            const int value = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
            for (std::size_t i = 0; i < ObjectId::SIZE; ++i) {
                // Two digits make one byte, the even position being the high half. With 'a' at
                // position 4, byte 2 is 10 << 4 = 160; at position 5 it is 10. The other digits
                // are '0', so a digit that spills into a neighbouring byte shows up as a nonzero
                // value there.
                const int expected = i == at / 2 ? (at % 2 == 0 ? value << 4 : value) : 0;
                ASSERT_EQ(id->bytes()[i], expected) << "byte " << c << " at " << at;
            }
        }
    }
}

TEST(ObjectStore, PathIsTwoDigitsThenTheRest) {
    const ObjectStore s("/lib/u/objects");
    const ObjectId abc = impronta(text_bytes("abc"));
    EXPECT_EQ(s.percorso(abc),
              fs::path("/lib/u/objects/ba/7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(ObjectStore, SameContentWithOtherCountersIsOneObject) {
    TempDir dir;
    const ObjectStore s(dir / "objects");
    // Same name and seed with counters 5 and 9: the bytes to write differ while the bytes to
    // fingerprint agree.
    const auto p5 = test::programma("Warm Pad", 1, 5);
    const auto p9 = test::programma("Warm Pad", 1, 9);
    auto a = store(s, p5);
    auto b = store(s, p9);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, impronta(p5.content_bytes()));
    // The file still holds the bytes with counter 5: the second put found a sound object and left
    // it alone.
    EXPECT_EQ(file_bytes(s.percorso(*a)), program::Bytes(p5.bytes().begin(), p5.bytes().end()));
    // The count covers the whole temporary folder, so a temporary file left behind by put would be
    // noticed as well.
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1u);

    auto back = s.get(*a, contenuto);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, file_bytes(s.percorso(*a)));
}

TEST(ObjectStore, MissingAndFolderReadAsMissing) {
    TempDir dir;
    const ObjectStore s(dir / "objects");
    const ObjectId id = impronta(text_bytes("nothing"));
    auto r = s.get(id, contenuto);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), "object " + id.breve() + " is missing");

    // A folder now stands where the object's file should be. Reading reports it as Missing, just
    // like an empty place.
    fs::create_directories(s.percorso(id));
    r = s.get(id, contenuto);
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::holds_alternative<Missing>(r.error()));

    // Writing cannot treat the folder as a free place: put fails with EISDIR and leaves the folder
    // there.
    auto put = s.put(text_bytes("nothing"), text_bytes("nothing"));
    ASSERT_FALSE(put);
    EXPECT_EQ(to_string(put.error()), "object store: " + std::system_category().message(EISDIR));
    EXPECT_TRUE(fs::is_directory(s.percorso(id)));
}

// Which changes to a stored program's file are caught on reading, and what the reading returns.
TEST(ObjectStore, ReadChecksTheContentIdentity) {
    struct Caso {
        const char* what;
        std::size_t at;
        bool caught;
    };
    // The offsets marked false lie outside the fingerprinted content, so a change there passes the
    // check on reading.
    const Caso casi[] = {
        {"name byte", program::NAME_AT, true},
        {"sound byte", 100, true},
        {"tag byte", program::TAGS_AT, true},
        {"leading save counter", 0, false},
        {"trailing save counter", program::SAVE_COUNTER_AGAIN_AT + 3, false},
        {"uncounted field", program::UNCOUNTED_AT + 7, false},
    };
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const ObjectStore s(dir / "objects");
        auto id = store(s, test::programma("Bass 1", 7, 300));
        ASSERT_TRUE(id);
        program::Bytes changed = file_bytes(s.percorso(*id));
        // Flipping one bit guarantees a different byte, whatever value was stored there.
        changed[c.at] ^= 0x01;
        put_bytes(s.percorso(*id), changed);

        auto r = s.get(*id, contenuto);
        if (c.caught) {
            ASSERT_FALSE(r);
            // The error names the fingerprint computed from the altered bytes, so the expected
            // text has to be derived from them too.
            const ObjectId found = impronta(contenuto(changed));
            EXPECT_EQ(to_string(r.error()), "object " + id->breve() + " on disk has fingerprint " +
                                                found.breve() + ": it has been corrupted");
        } else {
            ASSERT_TRUE(r);
            // What comes back is the file as it stands, changed counter included; get does not
            // restore the bytes first stored.
            EXPECT_EQ(*r, changed);
        }
    }
}

TEST(ObjectStore, BytesThatAreNoProgramAreFingerprintedRaw) {
    TempDir dir;
    const ObjectStore s(dir / "objects");
    const program::Bytes ten = text_bytes("0123456789");
    auto id = s.put(ten, ten);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, impronta(ten));
    auto r = s.get(*id, contenuto);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, ten);
}

// A damaged object would make every backup that names it unrestorable: storing the content again
// mends it, while a sound object is never rewritten.
TEST(ObjectStore, StoringAgainMendsADamagedObjectOnly) {
    TempDir dir;
    const ObjectStore s(dir / "objects");
    const auto p = test::programma("Lead", 3, 5);
    auto id = store(s, p);
    ASSERT_TRUE(id);
    program::Bytes damaged = file_bytes(s.percorso(*id));
    // Byte 500 belongs to the fingerprinted content, as the failed read below confirms. Damage to
    // a counter would go unnoticed and trigger no mending.
    damaged[500] ^= 0xFF;
    put_bytes(s.percorso(*id), damaged);
    ASSERT_FALSE(s.get(*id, contenuto));

    test::FileOpsGuasti ops;
    {
        // The substitute is in force only inside this block, so the get that follows is not
        // counted.
        atomic::ScopedFileOps use(ops);
        ASSERT_TRUE(store(s, test::programma("Lead", 3, 9)));
    }
    EXPECT_EQ(ops.count("rename"), 1u);
    auto mended = s.get(*id, contenuto);
    ASSERT_TRUE(mended);
    // Counter 9 shows that the mended file took the bytes of the second put, not those first
    // stored with counter 5.
    EXPECT_EQ(program::parse(*mended)->save_counter(), 9u);

    ops.reset();
    {
        atomic::ScopedFileOps use(ops);
        // This put succeeds without writing: no rename, no fsync, and the object keeps counter 9
        // instead of taking 12.
        ASSERT_TRUE(store(s, test::programma("Lead", 3, 12)));
    }
    EXPECT_EQ(ops.count("rename"), 0u);
    EXPECT_EQ(ops.count("fsync"), 0u);
    EXPECT_EQ(program::parse(*s.get(*id, contenuto))->save_counter(), 9u);
}

TEST(ObjectStore, PlatformErrorsAreIo) {
    TempDir dir;
    const ObjectStore s(dir / "objects");
    const auto p = test::programma("Pad", 4);
    {
        test::FileOpsGuasti ops;
        ops.fail_at(1, ENOSPC); // the first folder it makes
        atomic::ScopedFileOps use(ops);
        auto r = store(s, p);
        ASSERT_FALSE(r);
        EXPECT_EQ(to_string(r.error()), "object store: No space left on device");
    }
    // The failure hit the first folder to be made, so nothing is left on disk, and the same store
    // can be used again straight away.
    EXPECT_FALSE(fs::exists(dir / "objects"));
    auto id = store(s, p);
    ASSERT_TRUE(id);
    {
        test::FileOpsGuasti ops;
        ops.fail_at(2, EIO); // open, then read
        atomic::ScopedFileOps use(ops);
        auto r = s.get(*id, contenuto);
        ASSERT_FALSE(r);
        EXPECT_EQ(to_string(r.error()), "object store: Input/output error");
    }
}

} // namespace
} // namespace tessaril::oggetti
