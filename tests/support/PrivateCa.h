// A private certificate authority made by openssl at test time, with a server certificate for
// 127.0.0.1 that it signed: what a publisher with its own authority serves its updates with. Also a
// scoped environment variable, for the SSL_CERT_FILE / SSL_CERT_DIR that name such an authority.
#pragma once

#include "LoopbackServer.h"
#include "ScratchDir.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

class PrivateCa {
public:
    PrivateCa() {
        std::ofstream(m_dir / "server.ext") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
        std::filesystem::create_directory(m_dir / "authorities");
        const std::string d = m_dir.path().string();
        // EC keys: made in milliseconds, where RSA keys take a good part of a second each.
        const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string commands =
            "cd '" + d + "' && openssl req -x509 " + key +
            " -days 2 -subj /CN=Ondexa-Test-Authority -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign -keyout ca.key -out ca.pem && openssl req " +
            key +
            " -subj /CN=127.0.0.1 -keyout server.key -out server.csr && openssl x509 -req -in server.csr"
            " -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext -out server.pem &&"
            " cp ca.pem authorities/ && openssl rehash authorities";
        if (std::system(("(" + commands + ") >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("openssl could not make the test certificate authority");
    }

    // The authority's certificate (for SSL_CERT_FILE).
    std::string CertificateFile() const { return (m_dir / "ca.pem").string(); }
    // A folder holding it under its hash name, as `openssl rehash` lays one out (for SSL_CERT_DIR).
    std::string CertificateFolder() const { return (m_dir / "authorities").string(); }
    // The certificate and key that a loopback https server presents.
    LoopbackServer::Tls ServerCertificate() const {
        return {(m_dir / "server.pem").string(), (m_dir / "server.key").string()};
    }

private:
    ScratchDir m_dir{"private-ca"};
};

// Sets (or, with nullopt, removes) an environment variable until the object goes, then restores it.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
        if (const char* old = std::getenv(m_name.c_str()))
            m_old = old;
        if (value)
            ::setenv(m_name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ~ScopedEnvironment() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};
