#pragma once
// Real FTP servers for tests and benchmarks, started on 127.0.0.1 on a free port, each serving a
// fresh temporary directory with write access:
//   VsftpdServer     /usr/sbin/vsftpd, anonymous login ("anonymous", any password)
//   PyftpdlibServer  /usr/bin/python3 -m pyftpdlib, user "zephra" with password "s3cret pass"
// Usage:
//   zephra::test::VsftpdServer server;
//   if (!server.start()) GTEST_SKIP() << server.errorString();
//   connection.Connect(server.host(), QString::number(server.port()), server.user(), server.password());
//   QFile(server.rootDir() + "/a.txt") ...; server.url("a.txt") == "ftp://anonymous:...@127.0.0.1:PORT/a.txt"
// Every wait is bounded; the server process is ended when the object goes.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace zephra::test {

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
    // Whether a login with a wrong password / unknown user is refused (both servers do).
    QString badUser() const { return QStringLiteral("nosuchuser"); }

protected:
    FtpTestServer(QString name, QString user, QString password);
    // The program and arguments that run the server on port(), serving rootDir().
    virtual bool prepare(QString* program, QStringList* arguments) = 0;
    QString workDir() const { return m_dir.path(); }
    quint16 pasvRangeStart() const { return m_pasvStart; }
    static constexpr int kPasvRangeSize = 40;

private:
    QString m_name;
    QString m_user;
    QString m_password;
    QString m_error;
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    quint16 m_pasvStart = 0;
    std::unique_ptr<QProcess> m_process;
};

class VsftpdServer final : public FtpTestServer {
public:
    VsftpdServer();

protected:
    bool prepare(QString* program, QStringList* arguments) override;
};

class PyftpdlibServer final : public FtpTestServer {
public:
    PyftpdlibServer();

protected:
    bool prepare(QString* program, QStringList* arguments) override;
};

// Both kinds, for parameterised tests: "vsftpd" or "pyftpdlib".
std::unique_ptr<FtpTestServer> makeFtpTestServer(const QString& name);

}  // namespace zephra::test
