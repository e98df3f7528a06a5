/*******************************************************************************
 *	GuiPage.cpp	What the main window does with every page alike
 *******************************************************************************
 */
#include "GuiPage.h"

GuiHost::~GuiHost(){
}

GuiPage::~GuiPage(){
}

void GuiPage::pageUpdate(bool){
}

void GuiPage::pageFirmwareUpdate(bool){
}

bool GuiPage::pageTakesData(){
	return false;
}

BUInt GuiPage::pageDataThrottle(){
	return 0;
}

void GuiPage::pageDataBlock(const KaltrionApi::DataBlock&){
}

void GuiPage::pageDataBatch(){
}

bool GuiPage::pageTakesProc(){
	return false;
}

void GuiPage::pageProcBlock(const KaltrionApi::DataBlockProc&){
}

void GuiPage::pageProcBatch(){
}
