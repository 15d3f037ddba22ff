<?xml version="1.0" encoding="utf-8"?>
<!-- Shows a vignette: its headers, paragraphs and key lists. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="utf-8"/>
  <xsl:template match="/vignette">
    <html>
      <head>
        <title><xsl:value-of select="@name"/></title>
        <style>body { font-family: sans-serif; margin: 1.5em; color: #222; background: #fff; }
          td.key { font-weight: bold; padding-right: 2em; white-space: nowrap; }</style>
      </head>
      <body><xsl:apply-templates/></body>
    </html>
  </xsl:template>
  <xsl:template match="header1"><h1><xsl:apply-templates/></h1></xsl:template>
  <xsl:template match="header2"><h2><xsl:apply-templates/></h2></xsl:template>
  <xsl:template match="body"><p><xsl:apply-templates/></p></xsl:template>
  <xsl:template match="keylist"><table><xsl:apply-templates/></table></xsl:template>
  <xsl:template match="keycommand">
    <tr><td class="key"><xsl:value-of select="@key"/></td><td><xsl:apply-templates/></td></tr>
  </xsl:template>
</xsl:stylesheet>
