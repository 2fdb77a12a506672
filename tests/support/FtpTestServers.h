#pragma once
// Real FTP servers for tests and benchmarks, started on 127.0.0.1 on a free port, each serving a
// fresh temporary directory with write access:
//   VsftpdServer     /usr/sbin/vsftpd, anonymous login ("anonymous", any password)
//   PyftpdlibServer  pyftpdlib under /usr/bin/python3, user "zephra" with password "s3cret pass";
//                    it logs every command and reply ("<- USER zephra", "-> 331 ...") to log()
// Usage:
//   zephra::test::VsftpdServer server;
//   if (!server.start()) GTEST_SKIP() << server.errorString();
//   connection.Connect(server.host(), QString::number(server.port()), server.user(), server.password());
//   QFile(server.rootDir() + "/a.txt") ...; server.url("a.txt") == "ftp://anonymous:...@127.0.0.1:PORT/a.txt"
// Every wait is bounded; the server process is ended when the object goes.
// FtpServerSetup turns either server into one of the configurations users meet (a server that
// refuses to list, a long password, FTP over TLS with a certificate made for the test).

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace zephra::test {

// How a test server speaks TLS (RFC 4217). Its certificate is made at start in its work
// directory (CN=localhost, subjectAltName IP:127.0.0.1 and DNS:localhost, self-signed).
enum class TlsSetup {
    None,              // plain FTP only (AUTH TLS is refused)
    ExplicitRequired,  // AUTH TLS before the login, and PROT P before any transfer, are required
                       // (vsftpd force_anon_logins_ssl/force_anon_data_ssl; pyftpdlib
                       // tls_control_required/tls_data_required); data connections must resume
                       // the control connection's session (vsftpd require_ssl_reuse=YES)
    ExplicitOptional,  // AUTH TLS offered, plain logins and data still taken
    Implicit,          // TLS from the first byte (vsftpd implicit_ssl; pyftpdlib can not)
};

// A certificate and key made for a test by openssl (PEM files).
struct TestCertificate {
    QString certificatePath;
    QString keyPath;
    QByteArray sha256;  // raw 32 bytes of the DER's SHA-256
    QString error;      // why it could not be made (openssl missing...)
    bool isValid() const { return error.isEmpty() && !sha256.isEmpty(); }
};
// Makes "<dir>/<baseName>.pem" and "<dir>/<baseName>.key"; each call makes a new key pair.
TestCertificate makeTestCertificate(const QString& dir, const QString& baseName = QStringLiteral("server"));

// What a test server allows beyond its usual login with full access.
struct FtpServerSetup {
    // false: every directory listing is refused although the login works, as on many drop
    // boxes (vsftpd dirlist_enable=NO: "550 Permission denied."; pyftpdlib without the "l"
    // permission: "550 Not enough privileges.").
    bool listing = true;
    // pyftpdlib: this password instead of the usual one (vsftpd's anonymous login takes any).
    QString password;
    // true: an upload-only drop box. Files are stored under their names but never renamed or
    // deleted (vsftpd anon_other_write_enable=NO: RNFR and DELE "550 Permission denied.", and
    // STOR over an existing file "553 Could not create file."; pyftpdlib with only the "e", "l"
    // and "w" permissions: "550 Not enough privileges.", though it lets STOR overwrite).
    bool uploadOnly = false;
    // > 0: the server cannot write a file past this many bytes, as on a full disk (its writes
    // fail with EFBIG; vsftpd answers the STOR "451 Failure writing to local file.").
    qint64 fileSizeLimit = 0;
    TlsSetup tls = TlsSetup::None;
};

class FtpTestServer {
public:
    virtual ~FtpTestServer();
    FtpTestServer(const FtpTestServer&) = delete;
    FtpTestServer& operator=(const FtpTestServer&) = delete;

    // Starts the server and waits (at most 10 s) until it accepts connections.
    // False, with errorString(), when it can not run here.
    bool start();
    void stop();

    QString name() const { return m_name; }
    QString errorString() const { return m_error; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QString rootDir() const;  // the directory the server serves
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    // ftp://user:password@127.0.0.1:port/path, every part percent-encoded.
    QString url(const QString& path = QString()) const;
    // The same without the password, for a program that takes it from ZEPHRA_PASSWORD
    // (cliEnvironment()) rather than from its command line.
    QString urlWithoutPassword(const QString& path = QString()) const;
    QProcessEnvironment cliEnvironment() const;
    // Whether a login with a wrong password / unknown user is refused (both servers do).
    QString badUser() const { return QStringLiteral("nosuchuser"); }
    // The server's own output (pyftpdlib: sessions, logins, commands and replies).
    QString log() const;
    // Waits (bounded) until text occurs in log() at least count times.
    bool waitForLog(const QString& text, int count, int timeoutMs = 5000) const;
    qint64 processId() const;

    const FtpServerSetup& setup() const { return m_setup; }
    // The server's certificate (PEM) and its SHA-256, made at start() when setup().tls is not None.
    QString certificatePath() const { return m_certificate.certificatePath; }
    QByteArray certificateSha256() const { return m_certificate.sha256; }

protected:
    FtpTestServer(QString name, QString user, QString password, FtpServerSetup setup = {});
    // The program and arguments that run the server on port(), serving rootDir().
    virtual bool prepare(QString* program, QStringList* arguments) = 0;
    QString workDir() const { return m_dir.path(); }
    QString logPath() const;
    const TestCertificate& certificate() const { return m_certificate; }
    void setError(const QString& error) { m_error = error; }
    quint16 pasvRangeStart() const { return m_pasvStart; }
    static constexpr int kPasvRangeSize = 40;

private:
    QString m_name;
    QString m_user;
    QString m_password;
    QString m_error;
    FtpServerSetup m_setup;
    QTemporaryDir m_dir;
    TestCertificate m_certificate;
    quint16 m_port = 0;
    quint16 m_pasvStart = 0;
    std::unique_ptr<QProcess> m_process;
};

class VsftpdServer final : public FtpTestServer {
public:
    explicit VsftpdServer(FtpServerSetup setup = {});

protected:
    bool prepare(QString* program, QStringList* arguments) override;

private:
    QString tlsConfig() const;
};

class PyftpdlibServer final : public FtpTestServer {
public:
    // idleTimeoutSeconds: the server drops a control connection idle this long ("421 Control
    // connection timed out."); 0 keeps pyftpdlib's own 300 s.
    explicit PyftpdlibServer(int idleTimeoutSeconds = 0, FtpServerSetup setup = {});

protected:
    bool prepare(QString* program, QStringList* arguments) override;

private:
    int m_idleSeconds;
};

// Both kinds, for parameterised tests: "vsftpd" or "pyftpdlib".
std::unique_ptr<FtpTestServer> makeFtpTestServer(const QString& name, const FtpServerSetup& setup = {});
// ftp://user:password@host:port/path, every part percent-encoded.
QString ftpUrl(const QString& host, quint16 port, const QString& user, const QString& password, const QString& path);
// One started server of that kind for the whole test program, or nullptr with the reason why
// it can not run here (the same reason every later time).
FtpTestServer* sharedFtpTestServer(const QString& name, QString* skipReason);

}  // namespace zephra::test
