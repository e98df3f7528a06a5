/*******************************************************************************
 *	main.cpp	kaltrion-cmd: command-line capture tool
 *******************************************************************************
 */
#include "CmdMain.h"

int main(int argc, char** argv){
	return kaltrionCmdMain(argc, argv);
}
