<?xml version="1.0" encoding="utf-8"?>
<!-- _ov9_vig_common.xsl -->
<stylesheet/>
