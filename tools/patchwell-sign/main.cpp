// patchwell-sign: the publisher's side of package signatures. Makes an Ed25519 key pair and signs
// update packages so that Patchwell installs them into applications that ship the public key.
#include "PackageSignature.h"
#include "PosixIo.h"
#include "ReleaseEnvelope.h"
#include "StandardOptions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

const char* const kUsage =
    "Usage: patchwell-sign keygen KEYFILE PUBFILE\n"
    "       patchwell-sign sign KEYFILE PACKAGE\n"
    "       patchwell-sign verify PUBFILE PACKAGE [SIGFILE]\n"
    "       patchwell-sign rotate OLDKEYFILE NEWKEYFILE\n"
    "       patchwell-sign verify-release PUBFILE RELEASEFILE\n"
    "\n"
    "keygen  makes a new Ed25519 key pair: the private key goes to KEYFILE (PEM, readable by you\n"
    "        only; an existing file is never overwritten), the public key to PUBFILE (PEM).\n"
    "        Ship PUBFILE beside the application as <application file name>.pubkey, e.g.\n"
    "        app.exe.pubkey; from then on Patchwell installs only packages signed with KEYFILE.\n"
    "sign    signs the whole PACKAGE file and writes the signature to PACKAGE.sig as one line of\n"
    "        base64 text. Publish it beside the package: the package's URL with \".sig\" appended.\n";

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads errno when called, so it must come right after the failing call, before anything else can
// change errno.
std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioDeleter>;

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure(systemError("cannot read " + path));
    std::ostringstream text;
    text << in.rdbuf();
    // bad() catches a read error during the copy, which a successful open cannot rule out.
    if (in.bad())
        throw Failure(systemError("cannot read " + path));
    return text.str();
}

// Writes a new file with the given mode in one go; exclusive refuses an existing file.
void writeNew(const std::string& path, const std::string& bytes, mode_t mode, bool exclusive) {
    // exclusive adds O_EXCL; otherwise O_TRUNC empties an existing file. The mode applies only
    // when the file is created.
    const posixio::UniqueFd fd =
        posixio::openFd(path, O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC), mode);
    if (!fd) {
        // Only the exclusive open can fail with EEXIST, which is why the message speaks of keys.
        if (errno == EEXIST)
            throw Failure(path + " already exists; not overwriting a key");
        throw Failure(systemError("cannot create " + path));
    }
    if (!posixio::writeAll(fd.get(), bytes.data(), bytes.size()) || ::fsync(fd.get()) != 0)
        throw Failure(systemError("cannot write " + path));
}

// Copies the memory BIO's contents into a string, so the BIO can be freed afterwards.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
}

// The private key is written first, exclusively and with mode 0600, so an existing KEYFILE stops
// the command before PUBFILE is touched; PUBFILE itself is overwritten.
void keygen(const std::string& keyFile, const std::string& pubFile) {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        throw Failure("cannot generate an Ed25519 key");
    Bio priv(BIO_new(BIO_s_mem())), pub(BIO_new(BIO_s_mem()));
    if (!priv || !pub ||
        PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1)
        throw Failure("cannot encode the key");
    writeNew(keyFile, bioText(priv.get()), 0600, true);
    writeNew(pubFile, bioText(pub.get()), 0644, false);
}

// Requires a PEM private key of type Ed25519, or throws a Failure naming the file.
Pkey readPrivateKey(const std::string& keyFile) {
    const std::string pem = readWhole(keyFile);
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        throw Failure(keyFile + " does not hold an Ed25519 private key");
    return key;
}

// Writes bytes to path through a temporary file beside it, so the file is never half written.
void replaceFile(const std::string& path, const std::string& bytes) {
    // A stale .tmp is removed so the exclusive create below can succeed.
    const std::string temp = path + ".tmp";
    ::unlink(temp.c_str());
    writeNew(temp, bytes, 0644, true);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        throw Failure(systemError("cannot write " + path));
}

// Appends to NEWKEYFILE.chain one line in which the old key, named by the KeyId of its public key,
// signs the new public key.
void rotate(const std::string& oldKeyFile, const std::string& newKeyFile) {
    const Pkey oldKey = readPrivateKey(oldKeyFile);
    const Pkey newKey = readPrivateKey(newKeyFile);
    const auto oldPublic = RawPublicKey(oldKey.get());
    const auto newPublic = RawPublicKey(newKey.get());
    if (!oldPublic || !newPublic)
        throw Failure("cannot read the public keys");
    // Rotating a key to itself is refused.
    if (*oldPublic == *newPublic)
        throw Failure("the two keys are the same");
    TKeyRotation rotation;
    rotation.Key = *newPublic;
    rotation.By = KeyId(*oldPublic);
    const auto signature = SignEd25519(oldKey.get(), RotationMessage(*newPublic));
    if (!signature)
        throw Failure("cannot sign with " + oldKeyFile);
    rotation.Signature = *signature;
    // The old key's own chain first: applications that trust only an even older key follow it too.
    std::string chain;
    // If B.chain holds the line for B signed by A, rotating B to C writes C.chain as that line
    // followed by the line for C signed by B.
    const std::string oldChain = oldKeyFile + ".chain";
    if (::access(oldChain.c_str(), F_OK) == 0) {
        chain = readWhole(oldChain);
        ParseRotationLines(chain); // refuses a damaged chain before it is passed on
    }
    const std::string newChain = newKeyFile + ".chain";
    // An existing chain of the new key replaces the old key's chain as the text the new line is
    // appended to.
    if (::access(newChain.c_str(), F_OK) == 0)
        chain = readWhole(newChain);
    // Written through a temporary file, so the chain file is never half written.
    replaceFile(newChain, chain + RotationLine(rotation));
    std::cout << newChain << ": " << KeyId(*newPublic) << " signed by " << rotation.By << "\n";
}

// Loads the trusted keys from PUBFILE, opens the signed record with them and prints the record's
// fields.
void verifyRelease(const std::string& pubFile, const std::string& releaseFile) {
    const auto keys = LoadReleaseKeyFile(pubFile);
    if (!keys)
        throw Failure(pubFile + " does not hold Ed25519 public keys");
    const TReleaseRecord record = OpenSignedRelease(ParseSignedRelease(readWhole(releaseFile)), keys->Keys);
    std::cout << releaseFile << ": signature valid; app-id " << record.AppId << ", channel " << record.Channel
              << ", version " << record.Version << ", sequence " << record.Sequence << ", expires "
              << FormatUtcTime(record.Expires) << "\n";
}

// Signs PACKAGE with KEYFILE and writes PACKAGE.sig beside it through a temporary file.
void sign(const std::string& keyFile, const std::string& package) {
    const Pkey key = readPrivateKey(keyFile);
    int readError = 0;
    const auto signature = SignPackageFile(package, key.get(), readError);
    if (!signature) {
        // errno is set to the read's error so that systemError names it.
        errno = readError;
        throw Failure(readError != 0 ? systemError("cannot read " + package) : "cannot sign " + package);
    }
    // Written beside and renamed into place, so a published .sig is never half written.
    const std::string sigFile = package + ".sig";
    const std::string temp = sigFile + ".tmp";
    ::unlink(temp.c_str());
    writeNew(temp, EncodeSignatureBase64(*signature) + "\n", 0644, true);
    if (::rename(temp.c_str(), sigFile.c_str()) != 0)
        throw Failure(systemError("cannot write " + sigFile));
}

// Checks a package as the updater would; true when the signature is valid.
bool verify(const std::string& pubFile, const std::string& package, const std::string& sigFile) {
    // An invalid signature throws with the checker's message, so whenever this returns, it returns
    // true.
    const auto key = LoadPublicKey(pubFile);
    if (!key)
        throw Failure(pubFile + " does not hold an Ed25519 public key");
    const SignatureCheck check = VerifyPackage(package, readWhole(sigFile), *key);
    if (!check.Ok)
        throw Failure(check.Message);
    std::cout << package << ": signature valid\n";
    return true;
}

} // namespace

// argv[1] is checked whatever argc is, since here it is otherwise a command name.
int main(int argc, char** argv) {
    if (AnswerStandardOption(argc, argv, "patchwell-sign", kUsage))
        return 0;
    // No argument gives an empty command, which is reported as such below.
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        // Each command needs its exact argument count; verify takes an optional SIGFILE that
        // defaults to PACKAGE.sig.
        if (command == "keygen" && argc == 4)
            keygen(argv[2], argv[3]);
        else if (command == "sign" && argc == 4)
            sign(argv[2], argv[3]);
        else if (command == "rotate" && argc == 4)
            rotate(argv[2], argv[3]);
        else if (command == "verify-release" && argc == 4)
            verifyRelease(argv[2], argv[3]);
        else if (command == "verify" && (argc == 4 || argc == 5))
            verify(argv[2], argv[3], argc == 5 ? argv[4] : std::string(argv[3]) + ".sig");
        else
            throw Failure(command.empty() ? "no command given (see --help)"
                                          : "wrong command or arguments (see --help)");
    } catch (const std::exception& e) {
        std::cerr << "patchwell-sign: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
