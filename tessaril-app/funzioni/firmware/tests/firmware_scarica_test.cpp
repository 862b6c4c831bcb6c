/*
 * Runs the firmware download against a loopback server and real temporary folders, from the list
 * entry to the file in a unit's `firmware` folder. A test builds an image, describes it with
 * `voce_di`, puts an answer on a server route and calls `scarica`, or `firmware_scarica` where the
 * unit's state matters. It then compares the answer or the error text and, where that tells more,
 * the requests the server received and the tree that `sul_disco` reads back. Entry and served
 * bytes are set apart from each other, so a case can make one contradict the other. The `Scarica`
 * tests run once over HTTP and once over HTTPS.
 */
#include "tessaril-app/funzioni/firmware/firmware_scarica.h"

#include "tessaril-app/tests/casa_finta.h"
#include "tessaril-library/atomic.h"
#include "tessaril-library/oggetti.h"
#include "tests/support/child_process.h"
#include "tests/support/file_di_testo.h"
#include "tests/support/file_ops_guasti.h"
#include "tests/support/http/server_http.h"
#include "tests/support/immagini_firmware.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::firmware {
namespace {

namespace fs = std::filesystem;
namespace immagini = test::immagini;
using namespace std::chrono_literals;
using test::CertificatiProva;
using test::Rotta;
using test::ServerHttp;

// Built on the first HTTPS test and kept until the program ends. The fixture hands its address to
// the server, so the object has to outlive each test that uses it.
const CertificatiProva& certificati() {
    static const CertificatiProva c;
    return c;
}

// Built from the iterator range so that zero bytes inside an image are kept; a conversion through
// a C string would stop at the first one.
std::string come_testo(const immagini::Bytes& b) {
    return std::string(b.begin(), b.end());
}

// The entry that describes `immagine` truly, to be fetched from `url`.
Voce voce_di(const immagini::Bytes& immagine, const std::string& url,
             const std::string& file = "tessaril.bin") {
    // An image that fails validation still gets an entry: size and fingerprint are true, while the
    // record and block counts fall to 0. The case with a record outside the window relies on this
    // to get past the length and fingerprint checks.
    const auto letta = valida(immagine);
    Voce v;
    v.versione = "1.2.0";
    v.file = file;
    v.url = url;
    v.sha256 = oggetti::impronta(immagine).hex();
    v.byte = immagine.size();
    v.record = letta ? letta->record.size() : 0;
    v.blocchi = letta ? letta->blocchi : 0;
    // Differs on purpose from what the image implies: 12288 blocks come to 65.1264 seconds, so a
    // summary that merely copied the entry's estimate would fail the first test.
    v.secondi_stimati = 99;
    return v;
}

// The defaults give an ordinary 200 answer. Failure cases take the returned route and alter one
// field, so only that one thing is wrong with the exchange.
Rotta con(std::string corpo, int stato = 200, std::string ragione = "OK") {
    Rotta r;
    r.stato = stato;
    r.ragione = std::move(ragione);
    r.corpo = std::move(corpo);
    return r;
}

// Every file under `cartella` with its content: what a call left on disk.
std::map<std::string, std::string> sul_disco(const fs::path& cartella) {
    // Folders are recorded with the content "/", so an empty folder left behind shows up in a
    // comparison just as a stray file does. The folder passed in must exist, or the iterator
    // throws.
    std::map<std::string, std::string> tutto;
    for (const auto& e : fs::recursive_directory_iterator(cartella))
        tutto[fs::relative(e.path(), cartella).string()] =
            e.is_regular_file() ? test::leggi_file(e.path()) : "/";
    return tutto;
}

// Makes `cartella` the working folder while alive.
class LavoraIn {
  public:
    // The old working folder is saved in the initialiser, before the body changes it. The target
    // is created first because `current_path` fails on a missing folder.
    explicit LavoraIn(const fs::path& cartella) : prima_(fs::current_path()) {
        fs::create_directories(cartella);
        fs::current_path(cartella);
    }
    ~LavoraIn() { fs::current_path(prima_); }
    // A copy would bring a second destructor that switches the working folder back at some other
    // moment.
    LavoraIn(const LavoraIn&) = delete;
    LavoraIn& operator=(const LavoraIn&) = delete;

  private:
    fs::path prima_;
};

// The download against the loopback server, on plain HTTP and on HTTPS with the test authority.
class Scarica : public testing::TestWithParam<bool> {
  protected:
    // A null pointer makes the server speak plain HTTP, and the certificates make it speak HTTPS.
    // The client learns of the test authority through the environment, and only on the HTTPS run,
    // so its certificate check is really exercised.
    Scarica() : server_(GetParam() ? &certificati() : nullptr) {
        ambiente_.imposta("TESSARIL_CA_FILE",
                          GetParam() ? std::optional(certificati().ca().string()) : std::nullopt);
    }
    test::Ambiente ambiente_;
    ServerHttp server_;
    test::TempDir dir_;
};

// Besides the stored bytes, this pins the exact summary and its JSON form, then repeats the
// download over a changed file to show that an existing file does not cut the work short.
TEST_P(Scarica, StoresAVerifiedImageAndAnswersItsSummary) {
    // First record at the window's start, the last ending with its last byte: 12 x 32 KiB fill it.
    const auto immagine = immagini::valid(12, 32768, 0x5A);
    server_.rotta("/fw.bin", con(come_testo(immagine)));
    const auto cartella = dir_ / "unita";
    auto voce = voce_di(immagine, server_.url("/fw.bin"));
    // The fingerprint is put in upper case to show that the comparison ignores case. The lambda
    // takes an unsigned char because `toupper` is undefined for negative values.
    std::transform(voce.sha256.begin(), voce.sha256.end(), voce.sha256.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });

    const auto r = scarica(voce, cartella);
    ASSERT_TRUE(r) << r.error();
    // The numbers follow from the image: 12 x 32768 = 393216 data bytes, which is 12288 blocks of
    // 32. Added to 0x08020000, that is 0x60000 more, giving 0x08080000, so the last address is one
    // past the final byte written. The file itself is longer, 393324 bytes, because it holds more
    // than the data.
    const Verificata attesa{"1.2.0",
                            (cartella / "firmware" / "tessaril.bin").string(),
                            immagine.size(),
                            12,
                            12288,
                            12288 * 0.0053,
                            "0x08020000",
                            "0x08080000",
                            128};
    EXPECT_EQ(*r, attesa);
    EXPECT_NEAR(r->secondi_stimati, 65.1, 0.05);
    // Compared as text so that key names, their order and the number format are fixed too. The
    // path is pasted in unescaped, which holds as long as the temporary folder has no quote or
    // backslash in its name.
    EXPECT_EQ(
        nlohmann::ordered_json(*r).dump(),
        R"({"versione":"1.2.0","percorso":")" + attesa.percorso +
            R"(","byte":393324,"record":12,"blocchi":12288,"secondi_stimati":65.1264,)"
            R"("primo_indirizzo":"0x08020000","ultimo_indirizzo":"0x08080000","bootloader_intatto_kb":128})");
    // The whole tree is compared, so a temporary file left beside the image would fail here.
    EXPECT_EQ(sul_disco(cartella), (std::map<std::string, std::string>{
                                       {"firmware", "/"}, {"firmware/tessaril.bin", come_testo(immagine)}}));

    // The same entry again: fetched and checked again, the file replaced whole by the same bytes.
    test::pianta_file(cartella / "firmware" / "tessaril.bin", "an older image");
    const auto di_nuovo = scarica(voce, cartella);
    ASSERT_TRUE(di_nuovo) << di_nuovo.error();
    EXPECT_EQ(*di_nuovo, attesa);
    EXPECT_EQ(test::leggi_file(cartella / "firmware" / "tessaril.bin"), come_testo(immagine));
    // Two requests for two calls: the second one did not answer from the file already on disk.
    EXPECT_EQ(server_.ricevute().size(), 2u);
}

// Each case spoils one thing and expects one exact message, so the table also fixes which check
// speaks first when several would fail. An image stored earlier must survive every refusal
// unchanged.
TEST_P(Scarica, AnImageThatFailsAnyCheckIsNeverWritten) {
    // Ten records of 25600 bytes, 800 blocks each, hence the 10 records and 8000 blocks in the
    // messages at the end of the table.
    const auto immagine = immagini::valid(10, 800 * 32);
    // Its start, 0x08010000, lies 64 KiB below the window's first address, 0x08020000.
    const auto fuori = immagini::record(0x08010000, 64);
    struct Caso {
        std::string nome;
        // Sets up the server; answers the entry to fetch.
        std::function<Voce(ServerHttp&)> prepara;
        std::string atteso; // the whole error text; "<…" means it starts so, ">…" that it does not
        // Generous for the cases that fail by themselves; the two silent servers set a shorter
        // limit so that the timeout is what ends them.
        std::chrono::milliseconds limite = 60s;
    };
    const auto url = [](ServerHttp& s) { return s.url("/fw.bin"); };
    // Every failure of the transfer names the file it was fetching.
    const std::string NON_RAGGIUNTO =
        "It could not be downloaded: the firmware file “tessaril.bin” could not be reached: ";
    // Tells a transfer that broke off after the answer had begun from one that never gave a usable
    // answer, which uses `NON_RAGGIUNTO`.
    const std::string FERMATO = "The download of the firmware file “tessaril.bin” stopped: ";
    const auto servi = [&](ServerHttp& s, const immagini::Bytes& b) {
        s.rotta("/fw.bin", con(come_testo(b)));
    };
    const std::vector<Caso> casi = {
        {"a wrong fingerprint",
         [&](ServerHttp& s) {
             servi(s, immagine);
             auto v = voce_di(immagine, url(s));
             // Only the first 16 digits are quoted on either side of the message, so this one
             // appears as 0011223344556677 followed by an ellipsis.
             v.sha256 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
             return v;
         },
         "the fingerprint does not match. Expected 0011223344556677…, got " +
             oggetti::impronta(immagine).hex().substr(0, 16) +
             "…. Either the download is damaged or the file is not the one that was published."},
        {"a short fingerprint is quoted whole",
         [&](ServerHttp& s) {
             servi(s, immagine);
             auto v = voce_di(immagine, url(s));
             // Shorter than the 16 digits normally quoted, so cutting the text must cope with
             // fewer characters than it asks for.
             v.sha256 = "abc";
             return v;
         },
         "the fingerprint does not match. Expected abc…, got " +
             oggetti::impronta(immagine).hex().substr(0, 16) +
             "…. Either the download is damaged or the file is not the one that was published."},
        {"one byte more than the list says",
         [&](ServerHttp& s) {
             // The extra byte changes the fingerprint as well, yet the message is about length:
             // the size is compared first. One byte over is still reported with the real count,
             // not as a transfer that was broken off.
             auto piu = immagine;
             piu.push_back(0);
             servi(s, piu);
             return voce_di(immagine, url(s));
         },
         "it arrived " + std::to_string(immagine.size() + 1) + " bytes long, the list says " +
             std::to_string(immagine.size()) + ". Stopped here."},
        {"one byte less than the list says",
         [&](ServerHttp& s) {
             servi(s, immagini::Bytes(immagine.begin(), immagine.end() - 1));
             return voce_di(immagine, url(s));
         },
         "it arrived " + std::to_string(immagine.size() - 1) + " bytes long, the list says " +
             std::to_string(immagine.size()) + ". Stopped here."},
        {"a body far past the declared length is never read whole",
         [&](ServerHttp& s) {
             // 16 MiB against a declared size of little more than 256000 bytes. The error comes
             // from the transfer itself, which gives up instead of collecting the whole body and
             // measuring it afterwards.
             servi(s, immagini::Bytes(16 << 20, 1));
             return voce_di(immagine, url(s));
         },
         FERMATO + "it is longer than the " + std::to_string(immagine.size()) + " bytes declared for it"},
        {"one header of 100 KB",
         [&](ServerHttp& s) {
             auto r = con(come_testo(immagine));
             r.intestazioni.emplace_back("X-Grande", std::string(100 << 10, 'a'));
             s.rotta("/fw.bin", r);
             return voce_di(immagine, url(s));
         },
         NON_RAGGIUNTO + "the answer's headers are too large to read"},
        {"about 1 MB of headers in 1 KB lines",
         [&](ServerHttp& s) {
             auto r = con(come_testo(immagine));
             // Each line is small, about 1 KB, so a limit on single lines would let them through;
             // it is their total that has to be refused.
             for (int i = 0; i < 1000; ++i)
                 r.intestazioni.emplace_back("X-Riga-" + std::to_string(i), std::string(1000, 'a'));
             s.rotta("/fw.bin", r);
             return voce_di(immagine, url(s));
         },
         NON_RAGGIUNTO + "the answer's headers are too large to read"},
        {"an answer that is not HTTP",
         [&](ServerHttp& s) {
             test::Rotta r;
             // The image's bytes go out as they are, with no status line or headers before them.
             r.grezza = come_testo(immagine);
             s.rotta("/fw.bin", r);
             return voce_di(immagine, url(s));
         },
         NON_RAGGIUNTO + "the server's answer was not HTTP"},
        {"a body cut short of its own declared length",
         [&](ServerHttp& s) {
             auto r = con(come_testo(immagine));
             // The server announces 100 bytes more than it sends, so the end of the connection has
             // to be recognised as a cut and not as the end of the body.
             r.lunghezza_dichiarata = immagine.size() + 100;
             s.rotta("/fw.bin", r);
             return voce_di(immagine, url(s));
         },
         FERMATO + "the connection closed before the whole answer arrived"},
        {"a wrong status",
         [&](ServerHttp& s) {
             // This body is also far shorter than the entry says, but the status is reported, so
             // it is judged before the length and the fingerprint.
             s.rotta("/fw.bin", con("<html>gone</html>", 410, "Gone"));
             return voce_di(immagine, url(s));
         },
         "the download answered 410 Gone"},
        {"a server silent before its answer",
         [&](ServerHttp& s) {
             auto r = con(come_testo(immagine));
             r.pausa_prima = 60s;
             s.rotta("/fw.bin", r);
             return voce_di(immagine, url(s));
         },
         NON_RAGGIUNTO + "it took longer than 300 milliseconds", 300ms},
        {"a server silent in the middle of the body",
         [&](ServerHttp& s) {
             auto r = con(come_testo(immagine));
             // The pause comes after the headers, so the error must use the `FERMATO` wording.
             // With too short a limit the headers themselves could be late and the other wording
             // would appear.
             r.pausa = 60s;
             s.rotta("/fw.bin", r);
             return voce_di(immagine, url(s));
         },
         // Long enough for the headers to come first, on a machine ten times slower than an idle one.
         FERMATO + "it took longer than 3 seconds", 3s},
        {"a file address", [&](ServerHttp&) { return voce_di(immagine, "file:///etc/hostname"); },
         NON_RAGGIUNTO + "the address is not an http or https address"},
        {"another scheme",
         [&](ServerHttp& s) {
             // The port belongs to the running test server, so the refusal cannot be put down to
             // nothing listening there; it is the scheme that is turned down.
             return voce_di(immagine, "gopher://127.0.0.1:" + std::to_string(s.porta()) + "/");
         },
         NON_RAGGIUNTO + "the address is not an http or https address"},
        {"a redirect to a file address",
         [&](ServerHttp& s) {
             // The first address is an acceptable one, so the scheme check on the entry passes and
             // the refusal has to come from the redirect, with its own message.
             s.rotta("/fw.bin", test::redirect("file:///etc/hostname"));
             return voce_di(immagine, url(s));
         },
         NON_RAGGIUNTO + "the server sent it on to an address that may not be followed"},
        {"a record outside the window",
         [&](ServerHttp& s) {
             // Size and fingerprint agree with the entry here, which leaves the content check as
             // the one that must stop it.
             servi(s, fuori);
             return voce_di(fuori, url(s));
         },
         "this file is not a valid update: record 0 writes 64 bytes at 0x08010000, outside the "
         "0x08020000-0x0807FFFF window. Below it lives the code that receives the update"},
        {"records other than the list says",
         [&](ServerHttp& s) {
             servi(s, immagine);
             auto v = voce_di(immagine, url(s));
             // The file is valid and its fingerprint is right; only the count in the list is off,
             // 11 against 10. A valid image that disagrees with its entry is still refused.
             v.record = 11;
             return v;
         },
         "the file does not match what the list says about it (10 records and 8000 blocks, the list says 11 "
         "and 8000). I stopped here."},
        {"blocks other than the list says",
         [&](ServerHttp& s) {
             servi(s, immagine);
             auto v = voce_di(immagine, url(s));
             v.blocchi = 7999;
             return v;
         },
         "the file does not match what the list says about it (10 records and 8000 blocks, the list says 10 "
         "and 7999). I stopped here."},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        // A new server and folder for each case, so routes, requests and files from one case
        // cannot affect the next.
        ServerHttp server(GetParam() ? &certificati() : nullptr);
        test::TempDir cartella;
        test::pianta_file(cartella / "firmware" / "tessaril.bin", "the image stored before");
        const auto prima = sul_disco(cartella.path());
        // `prepara` runs while the arguments are evaluated, so the route is in place before the
        // download starts.
        const auto r = scarica(caso.prepara(server), cartella.path(), caso.limite);
        ASSERT_FALSE(r);
        if (caso.atteso.starts_with("<"))
            EXPECT_TRUE(r.error().starts_with(caso.atteso.substr(1))) << r.error();
        else if (caso.atteso.starts_with(">"))
            EXPECT_FALSE(r.error().empty() || r.error().starts_with(caso.atteso.substr(1))) << r.error();
        else
            EXPECT_EQ(r.error(), caso.atteso);
        // Equality with the earlier listing covers both the old image and any temporary file a
        // failed attempt might have left.
        EXPECT_EQ(sul_disco(cartella.path()), prima);
    }
}

// The same redirect to a plain HTTP server is followed on the HTTP run and refused on the HTTPS
// run.
TEST_P(Scarica, ARedirectIsFollowedOnlyWhereItMayGo) {
    const auto immagine = immagini::valid(1, 64);
    ServerHttp chiaro;
    chiaro.rotta("/fw.bin", con(come_testo(immagine)));
    server_.rotta("/altrove", test::redirect(chiaro.url("/fw.bin")));
    const auto r = scarica(voce_di(immagine, server_.url("/altrove")), dir_.path());
    if (GetParam()) {
        // Never from https down to plain http.
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("It could not be downloaded: ")) << r.error();
        // The second server saw no request at all, so the redirect was refused before contacting
        // it, not after reading its answer.
        EXPECT_TRUE(chiaro.ricevute().empty());
        // Not even the `firmware` folder was made.
        EXPECT_TRUE(fs::is_empty(dir_.path()));
    } else {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(test::leggi_file(r->percorso), come_testo(immagine));
    }
}

// The names cover separators, dot names, control and direction characters, temporary-file patterns
// and blanks at either end. The refusal has to come before the request, which is why the server's
// list and the disk are checked after the loop.
TEST_P(Scarica, ANameThatIsNotPlainIsRefusedBeforeAnythingIsFetchedOrWritten) {
    const auto immagine = immagini::valid(1, 64);
    server_.rotta("/fw.bin", con(come_testo(immagine)));
    const auto cartella = dir_ / "libreria" / "unita";
    fs::create_directories(cartella);
    // A control character or a text-direction mark would be stored as it is, or be shown as a blank or
    // turned around and name two images alike.
    for (const std::string& nome : std::vector<std::string>{
             "../x", "a/b", ".", "..", "", std::string("a\0b", 3), "/tmp/x", "firmware/", "a\nb", "a\rb.bin",
             "\tb.bin", "b\x1F", "b\x7F", "\x1B[2Jb.bin",
             // Shown other than written: "fw\u202Egpj.bin" looks like "fwnib.jpg".
             "fw\u202Egpj.bin", "a\u200Fb.bin", "\u061Cb.bin", "\u2066b.bin", "b\u0085.bin", "\u009B2Jb.bin",
             // Names a killed write or unpacking leaves, which a later clean-up removes.
             ".tessaril.bin.4711.tmp", ".x.1.tmp", "tessaril.bin.incompleto.4711",
             // Names a listing hides or shows other than written.
             "   ", "fw.bin ", " fw.bin", ".fw.bin"}) {
        SCOPED_TRACE(nome);
        // The image and the address are good in each round, so the name is the only ground for
        // refusal.
        const auto r = scarica(voce_di(immagine, server_.url("/fw.bin"), nome), cartella);
        ASSERT_FALSE(r);
        // Joined as `std::string`, so the name holding a NUL is compared over its full length and
        // not just up to that character.
        EXPECT_EQ(r.error(),
                  "“" + nome +
                      "” is not a plain file name, so the image cannot be stored under it. Nothing was "
                      "downloaded or written.");
    }
    EXPECT_TRUE(server_.ricevute().empty());
    // Only the two folders made by the test remain: no `firmware` folder, and nothing a name such
    // as "../x" could have placed beside the unit.
    EXPECT_EQ(sul_disco(dir_.path()),
              (std::map<std::string, std::string>{{"libreria", "/"}, {"libreria/unita", "/"}}));

    // A folder holding a NUL would be cut short by the system: refused likewise.
    const auto nul =
        scarica(voce_di(immagine, server_.url("/fw.bin")), cartella.string() + std::string("\0x", 2));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(),
              "the folder for the image holds a NUL character. Nothing was downloaded or written.");
    EXPECT_TRUE(server_.ricevute().empty());

    // A backslash is an ordinary character in a name here.
    const auto r = scarica(voce_di(immagine, server_.url("/fw.bin"), "a\\b.bin"), cartella);
    // The rule concerns names that are unsafe or misleading on this system, so a name with a
    // backslash must still be stored, under exactly that name.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->percorso, (cartella / "firmware" / "a\\b.bin").string());
}

// A download killed as it wrote leaves its temporary file; the next download clears away those of every
// download whose process no longer runs, and not one that a running process is writing.
TEST_P(Scarica, WhatKilledDownloadsLeftIsClearedAwayByTheNext) {
    const auto immagine = immagini::valid(1, 64);
    server_.rotta("/fw.bin", con(come_testo(immagine)));
    const auto cartella = dir_ / "unita";
    const auto voce = voce_di(immagine, server_.url("/fw.bin"));
    fs::create_directories(cartella / "firmware");
    // Leaves the kind of file an interrupted write leaves. The write runs in a child process, so
    // its end does not take the test with it and the process number in the file name belongs to a
    // process that is gone.
    const auto uccisa = [&](const std::string& file) {
        test::killed_after([&] {
            test::FileOpsGuasti ops;
            ops.kill_at(3); // the temporary file opened and written, not yet in place
            atomic::ScopedFileOps usa(ops);
            (void)atomic::scrivi(cartella / "firmware" / file, immagine);
        });
    };
    uccisa("tessaril.bin");
    // A different image name from the one being downloaded: the clean-up must not be limited to
    // leftovers of the same file.
    uccisa("tessaril-1.1.0.bin");
    // Has to stay alive through the call to `scarica`, since its process number is what marks the
    // planted file as still being written.
    const test::RunningChild in_corso;
    const std::string sua = ".tessaril-1.3.0.bin." + std::to_string(in_corso.pid()) + ".tmp";
    test::pianta_file(cartella / "firmware" / sua, "in corso");

    const auto r = scarica(voce, cartella);
    ASSERT_TRUE(r) << r.error();
    // Both leftovers are gone, while the running process's file is kept with its content
    // untouched.
    EXPECT_EQ(sul_disco(cartella),
              (std::map<std::string, std::string>{{"firmware", "/"},
                                                  {"firmware/tessaril.bin", come_testo(immagine)},
                                                  {"firmware/" + sua, "in corso"}}));
}

// The folder comes back from the page: only the current unit's library folder, as `cartella_firmware`
// answers it, is taken. Anything else is refused before anything is fetched, and nothing is written.
TEST_P(Scarica, OnlyTheUnitsOwnFolderIsTaken) {
    // Uses `firmware_scarica`, which checks the folder against the state, where the tests above
    // give `scarica` a folder directly.
    const auto immagine = immagini::valid(1, 64);
    server_.rotta("/fw.bin", con(come_testo(immagine)));
    const auto voce = voce_di(immagine, server_.url("/fw.bin"));
    stato::Stato stato;
    *stato.radice() = dir_ / "lib";
    // The folder named is the one that would be right for SER1, yet it is refused while no serial
    // is known.
    const auto senza_unita = firmware_scarica(stato, voce, (dir_ / "lib" / "SER1").string());
    ASSERT_FALSE(senza_unita);
    EXPECT_EQ(senza_unita.error(), "read the instrument first, so we know which unit this is");

    *stato.serie() = "SER1";
    const auto unita = cartella_firmware(stato);
    ASSERT_TRUE(unita) << unita.error();
    // Both folders exist, so a path such as SER1/../SER2 could really be resolved and written to
    // if it were accepted.
    fs::create_directories(dir_ / "lib" / "SER1");
    fs::create_directories(dir_ / "lib" / "SER2");
    // Several of these lead to the right folder, for example with a final slash or "/.", and are
    // refused all the same: the text must match the answer of `cartella_firmware` exactly, without
    // any resolving.
    const std::vector<std::string> rifiutate = {
        *unita + "/../../fuori",
        *unita + "/../SER2",
        *unita + "/firmware/..",
        *unita + "/.",
        *unita + "/",
        *unita + std::string("\0", 1),
        (dir_ / "lib" / "SER2").string(),
        (dir_ / "lib").string(),
        (dir_ / "fuori").string(),
        "lib/SER1",
        "SER1",
        ".",
        "",
        "." + *unita,
    };
    {
        // A relative folder would be taken from wherever the program runs: here, an empty folder of the
        // test's.
        const LavoraIn lavoro(dir_ / "lavoro");
        for (const auto& cartella : rifiutate) {
            SCOPED_TRACE(cartella);
            const auto r = firmware_scarica(stato, voce, cartella);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(),
                      "“" + cartella +
                          "” is not this unit's library folder, so the image cannot be stored there. "
                          "Nothing was downloaded or written.");
        }
    }
    EXPECT_TRUE(server_.ricevute().empty());
    // The working folder is still empty, so no relative path was taken from there, and no marker
    // or `firmware` folder appeared in the library.
    EXPECT_EQ(sul_disco(dir_.path()),
              (std::map<std::string, std::string>{
                  {"lib", "/"}, {"lib/SER1", "/"}, {"lib/SER2", "/"}, {"lavoro", "/"}}));

    // The folder as it was answered.
    const auto r = firmware_scarica(stato, voce, *unita);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->percorso, (dir_ / "lib" / "SER1" / "firmware" / "tessaril.bin").string());
    EXPECT_EQ(test::leggi_file(r->percorso), come_testo(immagine));
    // The single request belongs to the accepted folder; the refused ones added none.
    EXPECT_EQ(server_.ricevute().size(), 1u);
}

// The first thing ever kept for a unit may be its image: the library root is made with its format marker,
// so the next start finds nothing to migrate.
TEST_P(Scarica, AnImageKeptBeforeAnythingElseMakesTheLibraryWithItsMarker) {
    const auto immagine = immagini::valid(1, 64);
    server_.rotta("/fw.bin", con(come_testo(immagine)));
    stato::Stato stato;
    *stato.radice() = dir_ / "lib";
    *stato.serie() = "SER1";
    // Only asks for the path. The library root does not exist yet, so what is found there later
    // was made by the download.
    const auto unita = cartella_firmware(stato);
    ASSERT_TRUE(unita) << unita.error();
    const auto r = firmware_scarica(stato, voce_di(immagine, server_.url("/fw.bin")), *unita);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::leggi_file(dir_ / "lib" / "impronta.txt"), "tessaril-impronta 2\n");
}

// The boolean parameter becomes a readable suffix, so a failure shows at once which transport it
// happened on.
INSTANTIATE_TEST_SUITE_P(HttpEHttps, Scarica, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

// The answer is the library root joined with the serial. Without a serial there is no folder to
// name, so the call returns an error instead of the bare root.
TEST(CartellaFirmware, IsTheUnitsLibraryOnceTheUnitIsKnown) {
    test::TempDir dir;
    stato::Stato stato;
    *stato.radice() = dir.path();
    const auto senza = cartella_firmware(stato);
    ASSERT_FALSE(senza);
    EXPECT_EQ(senza.error(), "read the instrument first, so we know which unit this is");
    *stato.serie() = "SER1";
    const auto con_unita = cartella_firmware(stato);
    ASSERT_TRUE(con_unita) << con_unita.error();
    EXPECT_EQ(*con_unita, (dir / "SER1").string());
    EXPECT_TRUE(fs::is_empty(dir.path())) << "asking creates nothing";
}

} // namespace
} // namespace tessaril::firmware
