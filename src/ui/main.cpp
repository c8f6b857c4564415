#include "ui/application.h"
#include "ui/form1.h"

int main(int argc, char** argv) {
    nr::ui::Application::PrepareEnvironment();
    nr::ui::Application application(argc, argv);
    nr::ui::TForm1 form1;
    form1.show();
    return application.exec();
}
