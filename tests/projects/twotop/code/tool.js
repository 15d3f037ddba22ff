post("tool");
