#include "common/wholenumber.h"

#include <QtTest>

class TestWholeNumber : public QObject {
    Q_OBJECT

private slots:
    void converts_data();
    void converts();
};

Q_DECLARE_METATYPE(WholeNumberError)

void TestWholeNumber::converts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<WholeNumberError>("error");
    QTest::addColumn<int>("value");

    const auto ok = WholeNumberError::None;
    const auto mismatch = WholeNumberError::TypeMismatch;
    const auto overflow = WholeNumberError::Overflow;

    QTest::newRow("plain") << "512" << ok << 512;
    QTest::newRow("spaces around") << "  64 " << ok << 64;
    QTest::newRow("tab before") << "\t8" << ok << 8;
    QTest::newRow("plus sign") << "+16" << ok << 16;
    QTest::newRow("minus sign") << "-4" << ok << -4;
    QTest::newRow("fraction rounds up") << "15.6" << ok << 16;
    QTest::newRow("fraction rounds down") << "15.4" << ok << 15;
    QTest::newRow("half to even, down") << "2.5" << ok << 2;
    QTest::newRow("half to even, up") << "3.5" << ok << 4;
    QTest::newRow("just over a half") << "2.5000000000001" << ok << 3;
    QTest::newRow("negative half to even") << "-2.5" << ok << -2;
    QTest::newRow("minus a half is zero") << "-0.5" << ok << 0;
    QTest::newRow("leading dot") << ".6" << ok << 1;
    QTest::newRow("trailing dot") << "7." << ok << 7;
    QTest::newRow("many leading zeros") << "000000000000000000000032" << ok << 32;
    QTest::newRow("largest") << "32767" << ok << 32767;
    QTest::newRow("smallest") << "-32768" << ok << -32768;
    QTest::newRow("smallest, half rounds to even") << "-32768.5" << ok << -32768;
    QTest::newRow("one past largest") << "32768" << overflow << 0;
    QTest::newRow("largest, half rounds up") << "32767.5" << overflow << 0;
    QTest::newRow("one past smallest") << "-32769" << overflow << 0;
    QTest::newRow("huge") << "99999999999999999999999999" << overflow << 0;
    QTest::newRow("empty") << "" << mismatch << 0;
    QTest::newRow("only spaces") << "   " << mismatch << 0;
    QTest::newRow("word") << "abc" << mismatch << 0;
    QTest::newRow("sign alone") << "-" << mismatch << 0;
    QTest::newRow("dot alone") << "." << mismatch << 0;
    QTest::newRow("space inside") << "1 2" << mismatch << 0;
    QTest::newRow("space after sign") << "- 2" << mismatch << 0;
    QTest::newRow("two dots") << "1.2.3" << mismatch << 0;
    QTest::newRow("exponent") << "1e3" << mismatch << 0;
    QTest::newRow("trailing letter") << "64k" << mismatch << 0;
    QTest::newRow("thousands separator") << "1,024" << mismatch << 0;
}

void TestWholeNumber::converts()
{
    QFETCH(QString, text);
    QFETCH(WholeNumberError, error);
    QFETCH(int, value);

    const QByteArray utf8 = text.toUtf8();
    const WholeNumber result = toWholeNumber(std::string_view(utf8.constData(), utf8.size()));
    QCOMPARE(result.error, error);
    if (error == WholeNumberError::None)
        QCOMPARE(int(result.value), value);
}

QTEST_APPLESS_MAIN(TestWholeNumber)
#include "test_wholenumber.moc"
