/*******************************************************************************
 *	FuzzReplay.cpp	Runs a fuzz target once on every file it is given
 *******************************************************************************
 *
 * The plain main() of the replay programs (replay_<name>), built by every
 * compiler: each argument is a file or a folder of files (sorted by name, not
 * recursive); every file is passed once to LLVMFuzzerTestOneInput, after
 * LLVMFuzzerInitialize when the target has one. A target that finds a fault
 * aborts (a trap, or a sanitizer report), so the exit status is the verdict.
 * Prints one line per folder and a total.
 */
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool readFile(const std::string& path, std::vector<uint8_t>& data){
	FILE*	f = fopen(path.c_str(), "rb");
	uint8_t	buf[65536];
	size_t	n;

	if(!f)
		return false;
	data.clear();
	while((n = fread(buf, 1, sizeof(buf), f)) > 0)
		data.insert(data.end(), buf, buf + n);
	bool	ok = !ferror(f);
	fclose(f);
	return ok;
}

bool isDir(const std::string& path){
	struct stat	st;
	return (stat(path.c_str(), &st) == 0) && S_ISDIR(st.st_mode);
}

bool listDir(const std::string& path, std::vector<std::string>& files){
	DIR*	d = opendir(path.c_str());

	if(!d)
		return false;
	while(dirent* e = readdir(d)){
		std::string	name = e->d_name;
		std::string	full = path + "/" + name;
		struct stat	st;

		if((name[0] != '.') && (stat(full.c_str(), &st) == 0) && S_ISREG(st.st_mode))
			files.push_back(full);
	}
	closedir(d);
	std::sort(files.begin(), files.end());
	return true;
}

bool runOne(const std::string& path){
	std::vector<uint8_t>	data;

	if(!readFile(path, data)){
		fprintf(stderr, "cannot read %s\n", path.c_str());
		return false;
	}
	// An exact-size copy, so that a read past the input is caught by ASan.
	uint8_t*	copy = static_cast<uint8_t*>(malloc(data.size() ? data.size() : 1));
	std::copy(data.begin(), data.end(), copy);
	LLVMFuzzerTestOneInput(copy, data.size());
	free(copy);
	return true;
}

}

int main(int argc, char** argv){
	size_t	total = 0;
	bool	ok = true;

	if(argc < 2){
		fprintf(stderr, "usage: %s <file or folder>...\n", argv[0]);
		return 2;
	}
	if(LLVMFuzzerInitialize)
		LLVMFuzzerInitialize(&argc, &argv);

	for(int a = 1; a < argc; a++){
		std::string	arg = argv[a];

		if(isDir(arg)){
			std::vector<std::string>	files;

			if(!listDir(arg, files) || files.empty()){
				fprintf(stderr, "no inputs in %s\n", arg.c_str());
				ok = false;
				continue;
			}
			for(const std::string& f : files)
				ok = runOne(f) && ok;
			printf("%s: %zu inputs\n", arg.c_str(), files.size());
			total += files.size();
		}
		else {
			ok = runOne(arg) && ok;
			total++;
		}
	}
	printf("replayed %zu inputs\n", total);
	return ok ? 0 : 1;
}
