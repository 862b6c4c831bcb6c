// Build step: compresses the page's files with Brotli and writes them into a C++ source, so the program
// serves them from memory and reads nothing from disk. Also writes the SHA-256 of the page script, which
// the security policy names.
//
//   tessaril-incorpora OUT.cpp SCRIPT_PATH PATH=FILE...

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Binary mode keeps the bytes exactly as stored, which both the compression and the script hash
// depend on. A file that cannot be opened throws, and main turns that into exit status 1.
std::vector<unsigned char> leggi(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> comprimi(const std::vector<unsigned char>& dati) {
    // Room for the worst case, since data that does not compress can come out longer than it went
    // in. `lunghezza` goes into the encoder as this capacity and comes back as the bytes written,
    // so the buffer is cut to it afterwards.
    std::vector<unsigned char> fuori(BrotliEncoderMaxCompressedSize(dati.size()) + 16);
    std::size_t lunghezza = fuori.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, dati.size(),
                               dati.data(), &lunghezza, fuori.data()))
        throw std::runtime_error("brotli failed");
    fuori.resize(lunghezza);
    return fuori;
}

std::string base64_sha256(const std::vector<unsigned char>& dati) {
    unsigned char hash[SHA256_DIGEST_LENGTH];
    SHA256(dati.data(), dati.size(), hash);
    // Base64 turns each started group of 3 bytes into 4 characters: 32 hash bytes make (32 + 2) /
    // 3 = 11 groups, so 44 characters. The extra byte holds the terminating zero that
    // EVP_EncodeBlock writes and the conversion to a string relies on.
    unsigned char testo[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    EVP_EncodeBlock(testo, hash, SHA256_DIGEST_LENGTH);
    return reinterpret_cast<char*>(testo);
}

} // namespace

int main(int argc, char** argv) try {
    if (argc < 4) {
        std::cerr << "usage: tessaril-incorpora OUT.cpp SCRIPT_PATH PATH=FILE...\n";
        return 2;
    }
    const std::string script = argv[2];
    std::ostringstream out;
    // The generated source includes pagina.h for its `extern` declarations: without them the two
    // constants written at the end would have internal linkage, and pagina.cpp could not link to
    // them.
    out << "// Written by tessaril-incorpora at build time.\n#include \"tessaril-app/ponte/pagina.h\"\n\n"
        << "namespace tessaril::pagina::detail {\nnamespace {\n";
    std::ostringstream tabella;
    std::string hash;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto uguale = arg.find('=');
        // Split at the first '=', so the file name may contain more of them: "/a.js=web/x=1.js"
        // gives "/a.js" and "web/x=1.js".
        const std::string percorso = arg.substr(0, uguale), file = arg.substr(uguale + 1);
        const auto dati = leggi(file);
        const auto compressi = comprimi(dati);
        // Hashed before compression, because the browser compares the policy's hash with the
        // script text it runs.
        if (percorso == script) hash = base64_sha256(dati);
        // The argument's index makes each array name unique: the first file becomes d3, and its
        // row in `tabella` refers to the same name. The row also records the uncompressed size,
        // which the program needs to decode the file.
        out << "const std::uint8_t d" << i << "[] = {";
        for (std::size_t k = 0; k < compressi.size(); ++k)
            out << (k % 24 ? "" : "\n") << int(compressi[k]) << ',';
        out << "};\n";
        tabella << "    {\"" << percorso << "\", d" << i << ", " << dati.size() << "},\n";
    }
    // A computed hash has 44 characters, so an empty one means that no path matched SCRIPT_PATH.
    if (hash.empty()) throw std::runtime_error("the page script " + script + " is not among the files");
    out << "const Incorporato tutti[] = {\n"
        << tabella.str() << "};\n} // namespace\n\n"
        << "const std::span<const Incorporato> incorporati(tutti);\n"
        << "const std::string_view hash_script = \"" << hash << "\";\n"
        << "} // namespace tessaril::pagina::detail\n";
    // Written whole or not at all, so an interrupted build never leaves half a table behind.
    const std::string destinazione = argv[1], provvisorio = destinazione + ".tmp";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rename. The provisional file lies beside its destination, so the rename
    // stays within one directory.
    std::ofstream(provvisorio, std::ios::binary) << out.str();
    if (std::rename(provvisorio.c_str(), destinazione.c_str()) != 0)
        throw std::runtime_error("cannot write " + destinazione);
    return 0;
} catch (const std::exception& e) {
    std::cerr << "tessaril-incorpora: " << e.what() << "\n";
    return 1;
}
