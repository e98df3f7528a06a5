// A bare main window titled "x": the program the end-to-end runner proves itself on.
#include "BMainWindow.h"
#include "GuiResources.h"
#include <QApplication>

int main(int argc, char** argv){
	guiInitResources();

	QApplication	app(argc, argv);
	BMainWindow	window;

	window.init("x");
	window.show();
	return app.exec();
}
