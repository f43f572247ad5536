// The program `corva` as a user starts it: its options, and a start over
// drive images that shows its window, reads the drives and ends by itself
// (the start-up measurement's own way out).
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

namespace {

struct Outcome {
  int status = -1;
  QString out, err;
};

Outcome Corva(const QStringList& arguments,
              const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(CORVA_PATH), arguments);
  Outcome run;
  if (!process.waitForFinished(30000)) {
    process.kill();
    process.waitForFinished();
    return run;
  }
  run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

TEST(CorvaProgram, ItsOptions) {
  struct Case {
    QStringList arguments;
    int status;
    const char* says;  // on stdout for 0, stderr otherwise
  };
  const Case cases[] = {
      {{QStringLiteral("--help")}, 0, "--drive SERIAL"},
      {{QStringLiteral("--help")}, 0, "--watch"},
      {{QStringLiteral("--watch"), QStringLiteral("--drive"), QStringLiteral("A")}, 2, "usage: corva"},
      {{QStringLiteral("-h")}, 0, "usage: corva"},
      {{QStringLiteral("--bogus")}, 2, "usage: corva"},
      {{QStringLiteral("--drive")}, 2, "usage: corva"},
      {{QStringLiteral("--drive"), QStringLiteral(" ")}, 2, "usage: corva"},
      {{QStringLiteral("--drive"), QStringLiteral("A"), QStringLiteral("--drive"), QStringLiteral("B")},
       2,
       "usage: corva"},
      {{QStringLiteral("--help"), QStringLiteral("--drive"), QStringLiteral("A")}, 2, "usage: corva"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(u' ').toStdString());
    const Outcome run = Corva(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE((c.status == 0 ? run.out : run.err).contains(QString::fromLatin1(c.says)))
        << run.out.toStdString() << run.err.toStdString();
  }
}

// The window comes up, is painted, shows the drives, and the process ends
// cleanly; --drive takes a serial that is not there without complaint.
TEST(CorvaProgram, StartsOverDriveImagesAndShowsThem) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  const QString samples = QStringLiteral(CORVA_SAMPLES_DIR);
  environment.insert(QStringLiteral("CORVA_DRIVES"), samples + QStringLiteral("/nvme/intel-ssdpekka512g8-007d.json:") +
                                                         samples +
                                                         QStringLiteral("/wdc-wd800bevt_22zwt0-04.01g04.json"));
  environment.insert(QStringLiteral("CORVA_MEASURE_START"), QStringLiteral("1"));
  const Outcome run = Corva({QStringLiteral("--drive"), QStringLiteral("NOT-THERE")}, environment);
  EXPECT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(
      QRegularExpression(QStringLiteral("^corva-start first-frame=[1-9][0-9]* drives-shown=[1-9][0-9]* cpu-ms=[0-9]+ "
                                        "VmHWM: [0-9]+ kB VmRSS: [0-9]+ kB"),
                         QRegularExpression::MultilineOption)))
      << run.err.toStdString();
}

}  // namespace
