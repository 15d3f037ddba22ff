<?xml version="1.0" encoding="utf-8"?>
<!-- Shows a reference page: the class, its digest and description, then its
     inlets, outlets, arguments, messages and attributes. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="utf-8"/>

  <xsl:template match="/ov9object">
    <html>
      <head>
        <title><xsl:value-of select="@name"/></title>
        <style>
          body { font-family: sans-serif; margin: 1.5em; color: #222; background: #fff; }
          h1 { margin-bottom: 0.2em; }
          .digest { font-size: 1.15em; color: #555; }
          h2 { border-bottom: 1px solid #ccc; margin-top: 1.5em; }
          dt { font-weight: bold; margin-top: 0.6em; }
          .type { font-weight: normal; color: #777; }
        </style>
      </head>
      <body>
        <h1><xsl:value-of select="@name"/></h1>
        <xsl:apply-templates select="digest" mode="text"/>
        <xsl:apply-templates select="description" mode="text"/>
        <xsl:call-template name="section">
          <xsl:with-param name="title">Inlets</xsl:with-param>
          <xsl:with-param name="items" select="inletlist/inlet"/>
        </xsl:call-template>
        <xsl:call-template name="section">
          <xsl:with-param name="title">Outlets</xsl:with-param>
          <xsl:with-param name="items" select="outletlist/outlet"/>
        </xsl:call-template>
        <xsl:call-template name="section">
          <xsl:with-param name="title">Arguments</xsl:with-param>
          <xsl:with-param name="items" select="objarglist/objarg[@name != 'OBJARG_NAME']"/>
        </xsl:call-template>
        <xsl:call-template name="section">
          <xsl:with-param name="title">Messages</xsl:with-param>
          <xsl:with-param name="items" select="methodlist/method"/>
        </xsl:call-template>
        <xsl:call-template name="section">
          <xsl:with-param name="title">Attributes</xsl:with-param>
          <xsl:with-param name="items" select="attributelist/attribute"/>
        </xsl:call-template>
      </body>
    </html>
  </xsl:template>

  <!-- A text not written yet is left out. -->
  <xsl:template match="digest|description" mode="text">
    <xsl:if test="normalize-space(.) and normalize-space(.) != 'TEXT_HERE'">
      <p class="{name()}"><xsl:value-of select="normalize-space(.)"/></p>
    </xsl:if>
  </xsl:template>

  <xsl:template name="section">
    <xsl:param name="title"/>
    <xsl:param name="items"/>
    <xsl:if test="$items">
      <h2><xsl:value-of select="$title"/></h2>
      <dl>
        <xsl:for-each select="$items">
          <dt>
            <xsl:value-of select="@name"/>
            <xsl:if test="not(@name)"><xsl:value-of select="@id"/></xsl:if>
            <xsl:if test="@type and not(contains(@type, '_TYPE'))">
              <span class="type"> (<xsl:value-of select="@type"/>)</span>
            </xsl:if>
          </dt>
          <dd>
            <xsl:apply-templates select="digest" mode="text"/>
            <xsl:apply-templates select="description" mode="text"/>
          </dd>
        </xsl:for-each>
      </dl>
    </xsl:if>
  </xsl:template>
</xsl:stylesheet>
