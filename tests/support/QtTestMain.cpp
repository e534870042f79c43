#include <QApplication>

#include <gtest/gtest.h>

// One application object for every test of the binary; the platform is offscreen.
int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
